// Every command of the status pop-up, picked through the Menu key while
// alice shares her folder with everyone ("File share on") and while she
// does not, against a real Prosody with bob (slixmpp) in her list: what her
// tab says, which item the pop-up ticks, the status bob sees of her and
// whether her file-share bot answers him; then the same after Logout and
// Login from the menu. What is read is always what holds: no status claims
// sharing that has ended, and "Set current as default" changes nothing but
// the status the next sign-in takes.
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QTest>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/registry_settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/script_peer.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/edit_custom_status_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/owner_draw_menu.h"

namespace {

using testing_support::ScriptPeer;

// The statuses the pop-up offers besides its fixed ones.
constexpr char kCustomOnline[] = "At lunch";
constexpr char kCustomBusy[] = "Driving";
// What the custom status editor is given, as an available status.
constexpr char kTyped[] = "Back soon";

// How a box or the editor that the command opens is answered.
enum class Answer { kNone, kOk, kCancel };

// What alice reads and bob sees at one moment.
struct Reading {
  std::string tab;     // the buddy-list tab's words
  std::string ticked;  // the status pop-up's marked items, joined by " + "
  std::string bob_sees;
  bool bot_answers = false;
};

bool operator==(const Reading& a, const Reading& b) {
  return a.tab == b.tab && a.ticked == b.ticked && a.bob_sees == b.bob_sees &&
         a.bot_answers == b.bot_answers;
}

std::ostream& operator<<(std::ostream& out, const Reading& r) {
  return out << "{tab \"" << r.tab << "\", ticked \"" << r.ticked << "\", bob sees \"" << r.bob_sees
             << "\", bot " << (r.bot_answers ? "answers" : "silent") << "}";
}

// Everything a reading says of one status: the tab and bob read its text,
// the pop-up ticks its item, the bot answers only under "File share on".
Reading Shows(const char* status) {
  const std::string text(status);
  return {text, text, text, text == "File share on"};
}

struct Row {
  const char* name;
  // The default stored before the program starts (as an earlier version
  // may have stored it); null: none.
  const char* stored_default;
  // Picked in the status pop-up before the command: "File share on" for
  // the rows while sharing; null: the status the sign-in took.
  const char* before;
  // The pop-up item picked; null: none.
  const char* command;
  Answer answer;
  // The status "Set current as default" names in its box; null: no box.
  const char* default_named;
  Reading now;
  Reading signed_in_again;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

constexpr char kSharing[] = "File share on";
constexpr char kSetDefault[] = "Set current as default";
constexpr char kEditor[] = "Custom Status...";

const Row kRows[] = {
    {"Available", nullptr, nullptr, "Available", Answer::kNone, nullptr, Shows("Available"),
     Shows("On Quorvane")},
    {"OnQuorvane", nullptr, nullptr, "On Quorvane", Answer::kNone, nullptr, Shows("On Quorvane"),
     Shows("On Quorvane")},
    {"CustomOnline", nullptr, nullptr, kCustomOnline, Answer::kNone, nullptr, Shows(kCustomOnline),
     Shows("On Quorvane")},
    {"Busy", nullptr, nullptr, "Busy", Answer::kNone, nullptr, Shows("Busy"), Shows("On Quorvane")},
    {"CustomBusy", nullptr, nullptr, kCustomBusy, Answer::kNone, nullptr, Shows(kCustomBusy),
     Shows("On Quorvane")},
    {"Away", nullptr, nullptr, "Away", Answer::kNone, nullptr, Shows("Away"), Shows("On Quorvane")},
    {"FileShareOn", nullptr, nullptr, kSharing, Answer::kOk, nullptr, Shows(kSharing),
     Shows("On Quorvane")},
    {"SetCurrentAsDefaultOk", nullptr, "Busy", kSetDefault, Answer::kOk, "Busy", Shows("Busy"),
     Shows("Busy")},
    {"SetCurrentAsDefaultCancel", nullptr, "Busy", kSetDefault, Answer::kCancel, "Busy",
     Shows("Busy"), Shows("On Quorvane")},
    {"CustomStatusOk", nullptr, nullptr, kEditor, Answer::kOk, nullptr, Shows(kTyped),
     Shows("On Quorvane")},
    {"CustomStatusCancel", nullptr, nullptr, kEditor, Answer::kCancel, nullptr,
     Shows("On Quorvane"), Shows("On Quorvane")},
    {"ClearCustomStatus", nullptr, nullptr, "Clear custom status", Answer::kNone, nullptr,
     Shows("Available"), Shows("On Quorvane")},

    {"SharingAvailable", nullptr, kSharing, "Available", Answer::kNone, nullptr, Shows("Available"),
     Shows("On Quorvane")},
    {"SharingOnQuorvane", nullptr, kSharing, "On Quorvane", Answer::kNone, nullptr,
     Shows("On Quorvane"), Shows("On Quorvane")},
    {"SharingCustomOnline", nullptr, kSharing, kCustomOnline, Answer::kNone, nullptr,
     Shows(kCustomOnline), Shows("On Quorvane")},
    {"SharingBusy", nullptr, kSharing, "Busy", Answer::kNone, nullptr, Shows("Busy"),
     Shows("On Quorvane")},
    {"SharingCustomBusy", nullptr, kSharing, kCustomBusy, Answer::kNone, nullptr,
     Shows(kCustomBusy), Shows("On Quorvane")},
    {"SharingAway", nullptr, kSharing, "Away", Answer::kNone, nullptr, Shows("Away"),
     Shows("On Quorvane")},
    {"SharingFileShareOn", nullptr, kSharing, kSharing, Answer::kOk, nullptr, Shows(kSharing),
     Shows("On Quorvane")},
    // Sharing goes on; the next sign-in, after which it has ended, takes
    // the available status under it.
    {"SharingSetCurrentAsDefaultOk", nullptr, kSharing, kSetDefault, Answer::kOk, "Available",
     Shows(kSharing), Shows("Available")},
    {"SharingSetCurrentAsDefaultCancel", nullptr, kSharing, kSetDefault, Answer::kCancel,
     "Available", Shows(kSharing), Shows("On Quorvane")},
    {"SharingCustomStatusOk", nullptr, kSharing, kEditor, Answer::kOk, nullptr, Shows(kTyped),
     Shows("On Quorvane")},
    {"SharingCustomStatusCancel", nullptr, kSharing, kEditor, Answer::kCancel, nullptr,
     Shows(kSharing), Shows("On Quorvane")},
    {"SharingClearCustomStatus", nullptr, kSharing, "Clear custom status", Answer::kNone, nullptr,
     Shows(kSharing), Shows("On Quorvane")},

    // A default that claims sharing, stored by an earlier version: the
    // sign-ins take the available status under it.
    {"StoredDefaultFileShareOn", kSharing, nullptr, nullptr, Answer::kNone, nullptr,
     Shows("Available"), Shows("Available")},
};

class StatusMenuItest : public XmppWindowTest, public ::testing::WithParamInterface<Row> {
 protected:
  // bob and alice see each other; bob's program advertises file sharing,
  // so alice's bot answers him while she shares with everyone.
  void MakeBobMutual() {
    ASSERT_NO_FATAL_FAILURE(BuildRoster());
    StartPeer(&bob_, "bob@localhost/peer");
    ASSERT_NO_FATAL_FAILURE(AllowToSeeAlice(&bob_, "bob"));
    bob_.Send(
        "<presence><c xmlns='http://jabber.org/protocol/caps' "
        "node='http://www.google.com/xmpp/client/caps' ver='1.0' ext='share-v1'/></presence>");
  }

  // The status text of the last available presence bob had of alice's
  // program from line |from| of his transcript up to line |until|.
  std::string SeenByBob(size_t from, int until) const {
    const std::regex presence("^RECV <presence(?![^>]*type=)[^>]*from=\"alice@localhost/velmora\"");
    const std::regex status("<status>([^<]*)</status>");
    std::string last;
    const std::vector<std::string>& lines = bob_.lines();
    for (size_t at = from; at < lines.size() && static_cast<int>(at) < until; ++at) {
      if (!std::regex_search(lines[at], presence)) continue;
      std::smatch said;
      last =
          std::regex_search(lines[at], said, status) ? said[1].str() : std::string("(no status)");
    }
    return last;
  }

  ScriptPeer bob_;
};

TEST_P(StatusMenuItest, ReadsTrueAndSoAfterLogoutAndLogin) {
  const Row& row = GetParam();
  testing_support::ScratchFolder scratch;
  const std::string shared = scratch / "shared";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(shared + "/music");
  ASSERT_NO_FATAL_FAILURE(MakeBobMutual());
  {
    CRegistrySettings registry;
    registry.SetCustomStatusOnlineList({QString::fromUtf8(kCustomOnline)});
    registry.SetCustomStatusBusyList({QString::fromUtf8(kCustomBusy)});
    registry.SetGlobalFileSharePath(QString::fromStdString(shared));
    if (row.stored_default) {
      registry.SetDefaultStatus(QString::fromUtf8(row.stored_default), buzz::Status::SHOW_ONLINE);
    }
    registry.Flush();
  }
  StoreAccount();
  std::vector<QString> boxes;
  // Every box before the command is agreed to (sharing turned on with the
  // folder kept); the command's own gets the row's answer.
  Answer box_answer = Answer::kOk;
  platform_ui::SetMessageBoxResponder([&](const platform_ui::MessageBoxRequest& request) {
    boxes.push_back(request.text);
    if (request.type & platform_ui::MB_YESNO) return platform_ui::IDYES;
    return box_answer == Answer::kCancel ? platform_ui::IDCANCEL : platform_ui::IDOK;
  });
  testing_support::RunWithDeadline([&] {
    Reading now, again;
    std::vector<std::string> picked;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* editor = dynamic_cast<CEditCustomStatusDialog*>(shown)) {
        editor->text_field()->setText(QString::fromUtf8(kTyped));
        editor->OnCommand(row.answer == Answer::kOk ? platform_ui::IDOK : platform_ui::IDCANCEL);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      window->activateWindow();
      auto signed_in = [&] {
        const CJabber* alice = hub_->GetFirstAccount();
        return alice != nullptr && alice->GetState() == kAccountSignedIn;
      };
      CBuddy* bob = nullptr;
      auto bob_shares = [&] {
        bob = hub_->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost"));
        return bob != nullptr && !bob->GetPresences().empty() &&
               bob->GetFirstStatus().share_capable;
      };
      // Menu, then |command|, then |label| in the pop-up it opens (Escape
      // when empty); |look| sees the status pop-up as it opens.
      auto menu = [&](int command, const QString& label, std::function<void(OwnerDrawMenu*)> look) {
        window->ShowTab(0, nullptr);
        ModalPlayer player;
        player.PickCommand(command);
        // No label: the status pop-up is closed with Escape.
        if (!label.isEmpty()) player.PickLabel(label);
        player.LookAtMenus([&](QMenu* shown_menu) {
          if (auto* items = qobject_cast<OwnerDrawMenu*>(shown_menu); items && look) look(items);
        });
        QTest::mouseClick(window->menu_bar()->left_key(), Qt::LeftButton);
        EXPECT_TRUE(ProcessEventsUntil([] { return ModalPlayer::Idle(); }));
        for (const std::string& did : player.log()) picked.push_back(did);
      };
      int probes = 0;
      // What alice and bob read now. bob writes to alice; once her window
      // holds his line, any answer of her bot is on its way, and lines she
      // sends him after it come after that answer: whether it came is
      // known without waiting for nothing. Her presences come before them
      // too.
      auto read = [&](size_t bob_from, const std::string& shot) {
        Reading reading;
        const std::string probe = "probe " + std::to_string(++probes);
        const size_t sent_at = bob_.lines().size();
        bob_.Send("<message to='alice@localhost' type='chat'><body>" + probe + "</body></message>");
        // The line may read "bob: probe 1", named as a new turn.
        const QString line = QString::fromStdString(probe);
        EXPECT_TRUE(ProcessEventsUntil([&] {
          for (const auto& held : bob->GetHistory()) {
            if (held->text == line || held->text.endsWith(QStringLiteral(": ") + line)) return true;
          }
          return false;
        })) << "alice's window has bob's "
            << probe;
        // Two lines: the bot's answer and the presences leave through tasks
        // that the account's thread starts one turn later than it sends a
        // typed line, so only the second line is sure to come after them.
        int marker = -1;
        for (const char* turn : {"after ", "and after "}) {
          const std::string after = turn + probe;
          hub_->SendTextToBuddy(bob, QString::fromStdString(after));
          EXPECT_TRUE(ProcessEventsUntil([&] {
            marker = bob_.Find("^RECV <message[^>]*>.*<body>" + after + "</body>", sent_at);
            return marker >= 0;
          })) << bob_.Transcript();
        }
        const int bot = bob_.Find("^RECV <message[^>]*>.*<bot", sent_at);
        reading.bot_answers = bot >= 0 && bot < marker;
        reading.bob_sees = SeenByBob(bob_from, marker < 0 ? INT32_MAX : marker);
        window->ShowTab(0, nullptr);
        QCoreApplication::processEvents();
        reading.tab = window->tab_strip()->GetItem(0).text.toStdString();
        menu(menu_ids::kStatus, QString(), [&](OwnerDrawMenu* items) {
          for (QAction* item : items->Items()) {
            if (!item->isChecked()) continue;
            if (!reading.ticked.empty()) reading.ticked += " + ";
            reading.ticked += OwnerDrawMenu::LabelOf(item).toStdString();
          }
          QDir(QString::fromUtf8(testing_support::BuildDir()))
              .mkpath(QStringLiteral("screenshots"));
          window->grab().save(QString::fromStdString(testing_support::BuildPath(
              "screenshots/status-menu-" + std::string(row.name) + "-" + shot + "-window.png")));
          items->grab().save(QString::fromStdString(testing_support::BuildPath(
              "screenshots/status-menu-" + std::string(row.name) + "-" + shot + "-popup.png")));
        });
        return reading;
      };

      ASSERT_TRUE(ProcessEventsUntil(signed_in)) << "signed in";
      ASSERT_TRUE(ProcessEventsUntil(bob_shares)) << "bob online, sharing";
      if (row.before) menu(menu_ids::kStatus, QString::fromUtf8(row.before), {});
      box_answer = row.answer;
      if (row.command) menu(menu_ids::kStatus, QString::fromUtf8(row.command), {});
      box_answer = Answer::kOk;
      now = read(0, "now");

      const size_t logged_out_at = bob_.lines().size();
      menu(menu_ids::kLogout, QString(), {});
      // Stopped: the hub has dealt with the close, as before Login is picked.
      ASSERT_TRUE(ProcessEventsUntil([&] {
        return hub_->GetFirstAccount()->GetState() == kAccountIdle && ModalPlayer::Idle();
      })) << "signed out";
      menu(menu_ids::kLogin, QString(), {});
      ASSERT_TRUE(ProcessEventsUntil(signed_in)) << "signed in again";
      ASSERT_TRUE(ProcessEventsUntil(bob_shares)) << "bob online again";
      again = read(logged_out_at, "again");
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    const std::string what = row.command ? row.command : "(nothing)";
    std::string done;
    for (const std::string& did : picked) done += did + "; ";
    EXPECT_EQ(now, row.now) << what << " picked"
                            << (row.before ? std::string(" after ") + row.before : "")
                            << " (the player: " << done << ")";
    EXPECT_EQ(again, row.signed_in_again) << "after Logout and Login";
    std::vector<std::string> named;
    for (const QString& box : boxes) {
      if (box.startsWith(QStringLiteral("When you login"))) named.push_back(box.toStdString());
    }
    const std::vector<std::string> expected_named =
        row.default_named
            ? std::vector<std::string>{std::string(
                                           "When you login, Quorvane will automatically set "
                                           "your status to \"") +
                                       row.default_named + "\""}
            : std::vector<std::string>{};
    EXPECT_EQ(named, expected_named) << "the default the box names";
  });
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, StatusMenuItest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
