// Until the account runs the file-sharing set-up none of these arrive; an
// offer that does arrive while file transfer is disabled is declined unasked.
#include "app/hub_file_offers.h"

#include <memory>

#include "app/account_directory.h"
#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/file_offer_texts.h"
#include "app/hub_alerts.h"
#include "app/hub_preferences.h"
#include "app/hub_services.h"
#include "app/hub_states.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/message.h"
#include "app/notification_info.h"
#include "app/text_conversion.h"

// Passes the one account as both owner and answering account; an event whose record holds no offer
// is ignored.
void HubFileOffers::HandleOffer(CJabber& account, const FileShareOfferEvent& offer) {
  if (offer.offer) Ask(&account, &account, *offer.offer);
}

// A null record leaves the buddy null as well, so one check covers both cases.
void HubFileOffers::HandleProgress(BuddyAccount& account, const FileShareProgressEvent& progress) {
  const FileShareItemsInfo* info = progress.progress.get();
  CBuddy* buddy = info ? services_->buddies->FindOfAccount(&account, info->peer) : nullptr;
  if (!buddy) return;
  buddy->UpdateTransferState(Utf8ToCString(info->text), info->session_id,
                             CFileTransferMessage::kStateProgress, info->percent);
}

// Any state event for a session with an open question ends that question, whatever the state. The
// map entry stays here, because Ask erases it once its modal loop returns.
void HubFileOffers::HandleState(BuddyAccount& account, const FileShareStateEvent& state) {
  auto prompt = prompts_.find({state.account_id, state.session_id});
  if (prompt != prompts_.end()) prompt->second->End(kDialogEndedByHub);
  if (CBuddy* buddy = services_->buddies->FindOfAccount(&account, state.peer)) {
    buddy->UpdateTransferState(Utf8ToCString(state.peer.node()), state.session_id, state.state, 0,
                               state.end, Utf8ToCString(state.end_detail), state.kept);
  }
}

void HubFileOffers::HandleUpdate(BuddyAccount& account, const FileShareItemsEvent& update) {
  if (CBuddy* buddy = services_->buddies->FindOfAccount(&account, update.peer)) {
    buddy->UpdateTransferItems(update.session_id, update.items);
  }
}

void HubFileOffers::HandleListResult(const FileShareListResultEvent& result) {
  services_->windows->ShowMessage(result.text, QStringLiteral("Quorvane"));
}

// Adds the conversation line first, so sent, declined and unasked offers are shown too, then
// settles a received one: declined when transfers are off, accepted into the buddy's folder, or
// put to the user.
void HubFileOffers::Ask(BuddyAccount* owner, CJabber* account, const FileShareNotifyInfo& offer) {
  QString sentence, prompt_text;
  BuildFileOfferTexts(offer, &sentence, &prompt_text);
  CBuddyCollection* buddies = services_->buddies;
  CBuddy* buddy = buddies->FindOfAccount(owner, offer.peer);
  const bool received = offer.direction == 1;
  const bool transfer_disabled = services_->preferences->file_transfer_disabled();
  // What a buddy with a folder of its own sends goes there unasked; the
  // item opens what arrived from there.
  const bool into_buddys_folder =
      received && !transfer_disabled && buddy && buddy->HasSharedFolder();
  // The bot's offers stay out of the conversation it holds with the buddy.
  if (buddy && offer.by_bot) {
    buddy->NoteBotOffer(offer.session_id);
  } else if (buddy) {
    buddy->AddFileTransferMessage(
        sentence, offer.session_id, offer.direction, received ? 0 : 1, offer.single_item,
        offer.items, into_buddys_folder ? buddy->GetSharedFolder() : Utf8ToCString(offer.folder));
  }
  // Only an offer received from the peer asks anything.
  if (!received) return;
  // Being off wins over the buddy's folder: into_buddys_folder is already false then, so the line
  // added above names the offer's own folder.
  if (transfer_disabled) {
    account->DeclineFileShare(offer.session_id);
    return;
  }
  if (into_buddys_folder) {
    account->AcceptFileShare(offer.session_id, CStringToUtf8(buddy->GetSharedFolder()));
    return;
  }
  // Only ids are kept across the modal question, since the account or the buddy may go while it
  // runs; both are looked up again afterwards.
  const int32_t account_id = account->GetAccountId();
  const int32_t buddy_id = buddy ? buddy->GetId() : -1;
  if (buddy && alerts_->ShouldAlert(buddy)) alerts_->ShowShellNotification(buddy->GetDisplayName(), sentence);
  std::unique_ptr<HubQuestionDialog> prompt =
      services_->windows->CreateQuestionDialog(services_, prompt_text, 0);
  if (!prompt) return;
  // Registered before RunModal so that HandleState can end the question, and erased right after
  // it, while the dialog is still owned here; the map's raw pointer never outlives it. Session 7
  // on accounts 1 and 2 gives two keys, {1, 7} and {2, 7}.
  prompts_[{account_id, offer.session_id}] = prompt.get();
  const int32_t answer = prompt->RunModal();
  prompts_.erase({account_id, offer.session_id});
  CJabber* still = services_->accounts->FindAccountById(account_id);
  if (!still) return;
  // Acceptance does not depend on the buddy: if it has gone, no chat opens but the files are still
  // accepted. A result that is neither OK nor Cancel sends the peer nothing.
  if (answer == kDialogOk) {
    CBuddy* held = buddies->FindById(buddy_id);
    HubMainWindow* main_window = services_->main_window;
    if (held && held != host_->GetCurrentChatBuddy() && main_window) main_window->OpenChatWithBuddy(held, 1);
    still->AcceptFileShare(offer.session_id, offer.folder);
  } else if (answer == kDialogCancel) {
    still->DeclineFileShare(offer.session_id);
  }
}
