// The hub's side of file-share sessions: an offer becomes a line in the
// buddy's conversation and, when it comes from the peer, a question (unless
// file transfer is off, or the buddy has a folder of its own, when it is
// declined or accepted unasked); progress, state and item updates reach the
// buddy's transfer line; a session that ends closes its open question.
#ifndef QUORVANE_APP_HUB_FILE_OFFERS_H_
#define QUORVANE_APP_HUB_FILE_OFFERS_H_

#include <cstdint>
#include <map>
#include <utility>

#include "app/hub_event.h"

class BuddyAccount;
class CBuddy;
class CJabber;
class HubAlerts;
class HubQuestionDialog;
struct FileShareNotifyInfo;
struct HubServices;

class HubFileOffers {
 public:
  // What the offers ask of the hub, UI thread.
  class Host {
   public:
    virtual ~Host() = default;
    virtual CBuddy* GetCurrentChatBuddy() const = 0;
  };

  // |services| outlives the offers.
  HubFileOffers(Host* host, const HubServices* services, HubAlerts* alerts)
      : host_(host), services_(services), alerts_(alerts) {}

  // Each event concerns the buddy of the account that reported it: the same
  // buddy on two accounts is two conversations, and session ids are the
  // account's own.
  void HandleOffer(CJabber& account, const FileShareOfferEvent& offer);
  // |owner| reported the offer (its buddy has the line); |account| is that
  // account as the hub holds it, through which the answer goes.
  void Ask(BuddyAccount* owner, CJabber* account, const FileShareNotifyInfo& offer);
  void HandleProgress(BuddyAccount& account, const FileShareProgressEvent& progress);
  void HandleState(BuddyAccount& account, const FileShareStateEvent& state);
  void HandleUpdate(BuddyAccount& account, const FileShareItemsEvent& update);
  void HandleListResult(const FileShareListResultEvent& result);

 private:
  Host* host_;
  const HubServices* services_;
  HubAlerts* alerts_;
  // The questions running now, by account id and session.
  std::map<std::pair<int32_t, int32_t>, HubQuestionDialog*> prompts_;
};

#endif  // QUORVANE_APP_HUB_FILE_OFFERS_H_
