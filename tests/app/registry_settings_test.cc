// The settings store on the real registry: every key, value, type and
// default; passwords at rest; account loading and saving; the lists.
#include "app/registry_settings.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/gateway_jids.h"
#include "app/jingle_server_names.h"
#include "app/text_conversion.h"
#include "net/base/crypt_string.h"
#include "net/base/socket_address.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xmpp_client_settings.h"
#include "platform/data_protection.h"
#include "platform/registry.h"
#include "platform/sanitizer_build.h"
#include "tests/support/temp_config_home.h"

#if QUORVANE_ADDRESS_SANITIZER
// The sanitizer runtime's allocator hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
// The free hook is handed only a pointer, so OnFree asks the runtime through this call how many
// bytes of the block it may search.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block);
#define QUORVANE_WATCHES_FREED_MEMORY 1
#endif

namespace {

using platform::RegKey;
using platform::RegResult;
using platform::RegRoot;
using platform::RegType;
using testing_support::ReadFileBytes;
using testing_support::TempConfigHome;
using Accounts = std::vector<std::unique_ptr<buzz::XmppClientSettings>>;

// The key that CRegistrySettings keeps its data under, relative to the current user's root. It has
// no trailing backslash; Path adds the separator only when a subkey follows.
constexpr char kRoot[] = "Software\\Velmora\\Velmora";

// An empty subkey means the root key itself, where AccountsNum lives. Otherwise the two are
// joined, so "call" becomes Software\Velmora\Velmora\call.
std::string Path(const std::string& subkey) {
  return subkey.empty() ? kRoot : std::string(kRoot) + "\\" + subkey;
}

using testing_support::Bytes;

// What one direct registry read gave. The type and data mean something only when result is kOk;
// otherwise they may still be the defaults set here.
struct RawValue {
  RegResult result = RegResult::kNotFound;
  RegType type = RegType::kNone;
  std::vector<uint8_t> data;
};

// Reads through a RegKey of its own, past CRegistrySettings, so a test sees the stored form and
// not what the getters make of it. A key that cannot be opened and a value that cannot be queried
// both end up in the one result field.
RawValue ReadRaw(const std::string& subkey, const std::string& name) {
  RawValue raw;
  RegKey key;
  raw.result = key.Open(RegRoot::kCurrentUser, Path(subkey));
  if (raw.result == RegResult::kOk) raw.result = key.QueryValue(name, &raw.type, &raw.data);
  return raw;
}

// Plants a value in a form the setters might not write, such as a plain password or a wrong type.
// The assertions need a function returning void, and a failed one leaves only this helper: the
// calling test runs on.
void WriteRaw(const std::string& subkey, const std::string& name, RegType type,
              const std::vector<uint8_t>& data) {
  RegKey key;
  ASSERT_EQ(key.Create(RegRoot::kCurrentUser, Path(subkey)), RegResult::kOk);
  ASSERT_EQ(key.SetValue(name, type, data), RegResult::kOk);
}

// The expected texts of the tables are UTF-8 std::strings, so a QString goes through here before
// it is compared.
std::string Text(const QString& text) { return CStringToUtf8(text); }
std::string Flag(bool on) { return on ? "1" : "0"; }

// Only user and password are set. Host, server, port and the two TLS switches keep the defaults of
// XmppClientSettings unless the test sets them afterwards.
std::unique_ptr<buzz::XmppClientSettings> Account(const std::string& user,
                                                  const std::string& password) {
  auto settings = std::make_unique<buzz::XmppClientSettings>();
  settings->set_user(user);
  settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl(password)));
  return settings;
}

// One field of the first stored account, or "-" when none loads.
std::string FirstAccount(CRegistrySettings& settings,
                         const std::function<std::string(const buzz::XmppClientSettings&)>& field) {
  // Each call loads the accounts afresh, so a row reads what is stored at that moment. The check
  // for an empty list must come before front(), which is undefined on an empty vector; "-" then
  // stands for "no account" in the default column.
  Accounts accounts;
  settings.LoadAccounts(&accounts);
  return accounts.empty() ? "-" : field(*accounts.front());
}

// A legacy record as the hub builds it before reading: empty texts and the
// network's default gateway.
LegacyAccountInfoStrt LoadLegacy(CRegistrySettings& settings, int32_t index) {
  // The index selects the record to load, so it has to be set before the call. The transport is
  // preset too, because loading may leave it alone: with nothing stored, the default gateway put
  // in here is what the table expects back.
  LegacyAccountInfoStrt record;
  record.index = index;
  record.transport = QString::fromStdString(DefaultGatewayJidText(index));
  settings.LoadLegacyAccount(&record);
  return record;
}

// Joins the list with "|" so that one string comparison covers both content and order: two busy
// texts read as "In a meeting|Driving", an empty list as "".
std::string ReadList(CRegistrySettings& settings, void (CRegistrySettings::*getter)(QStringList*)) {
  QStringList texts;
  (settings.*getter)(&texts);
  return Text(texts.join(QLatin1Char('|')));
}

// Every setting, written with a value other than its default.
void WriteEverything(CRegistrySettings& settings) {
  // The values written here and the written_read column of SettingsTable belong together; changing
  // one without the other fails the table test. Host and server get different names so that a
  // mix-up of the two would show.
  Accounts accounts;
  auto account = Account("alice@example.org", "Account-Secret-1");
  account->set_host("xmpp.example.org");
  account->set_server(talk_base::SocketAddress("talk.example.net", 5223, false));
  // Both switches are the opposite of what an account gets when nothing is stored for them, which
  // is TLS on and bad certificates refused.
  account->set_use_tls(false);
  account->set_ignore_bad_cert(true);
  accounts.push_back(std::move(account));
  settings.SaveAccounts(accounts);
  // Indexes 0 to 3 match the four groups of legacy rows that SettingsTable appends. The index is
  // part of each text, so a record stored under the wrong number is noticed.
  for (int32_t index = 0; index < 4; ++index) {
    LegacyAccountInfoStrt record;
    record.index = index;
    record.user = QStringLiteral("legacy-user-%1").arg(index);
    record.pass = QStringLiteral("Legacy-Secret-\u00FC-%1").arg(index);
    record.transport = QStringLiteral("gw%1.example.net").arg(index);
    record.disable = true;
    settings.SaveLegacyAccount(record);
  }
  settings.SetCallDisabled(true);
  settings.SetFileTransferDisabled(true);
  settings.SetInstallDir(QStringLiteral("/opt/quorvane/bin/quorvane"));
  settings.SetReceivedFilesPath(QStringLiteral("/home/u/Received \u20AC"));
  settings.SetDefaultStatus(QStringLiteral("Out to lunch"), 3);
  settings.SetGlobalFileSharePath(QStringLiteral("/home/u/Public/"));
  settings.SetShowTimeStamp(true);
  // Every color has its own value, so two settings that shared a value name would be caught. The
  // rows compare them in decimal: 0x00112233 reads back as 1122867.
  settings.SetYourSaysBackgroundColor(0x00112233);
  settings.SetMySaysBackgroundColor(0x00445566);
  settings.SetBuddyTextColor(0x00778899);
  settings.SetSelectColor(0x00AABBCC);
  settings.SetSelectFont(3);
  settings.SetShowSender(true);
  settings.SetMultipleTabs(true);
  settings.SetCompactBuddyList(true);
  settings.SetNickname(QStringLiteral("Zo\u00EB"));
  settings.SetServiceAddress(QStringLiteral("rooms.example.org"));
  settings.SetShowOnline(true);
  // Filled by position, so the order of the fields in AlertRecord matters here. Each switch ends
  // up opposite to its default: always, bandwidth and sound go off; active, today and vibrate go
  // on.
  settings.SetAlertPreferences(AlertRecord{false, true, false, true, false, true});
  // Also filled by position: after the two flags come start days 2, then hours 7 and 19, minutes
  // 15 and 45, seconds 30 and 59, each pair start before end. The seven numbers all differ, so a
  // swapped pair would fail its rows.
  settings.SetAutoStart(AutoStartRecord{true, true, 2, 7, 19, 15, 45, 30, 59});
  settings.SetCustomStatusBusyList({QStringLiteral("In a meeting"), QStringLiteral("Driving")});
  settings.SetCustomStatusOnlineList({QStringLiteral("Around")});
  settings.SetPredefinedMessages({QStringLiteral("On a call."), QStringLiteral("Bye for now.")});
  settings.SetSharedFolder(QStringLiteral("alice@example.org"), buzz::Jid("bob@example.org"),
                           QStringLiteral("/srv/share/bob/"));
  settings.SetBuddyRename(QStringLiteral("alice@example.org"), buzz::Jid("bob@example.org"),
                          QStringLiteral("Bobby"));
}

// One stored value and all that is expected of it. The table test uses a row three times: read
// with nothing stored, compared raw and read again after WriteEverything, and read once more after
// DeleteAll.
struct Row {
  std::string key;  // below the root
  std::string value;
  RegType type;
  // Whether the stored bytes must be recognised as protected data. It is checked both ways, so an
  // ordinary value that turned up protected would fail as well.
  bool protected_secret;
  std::string default_read;  // with nothing stored
  std::string written_read;  // after WriteEverything
  // Fetches the value as the program would and turns it into text, so that switches, numbers,
  // colors and lists can share one comparison.
  std::function<std::string(CRegistrySettings&)> read;
};

// The small factories below each return a reader for one kind of getter. Their lambdas capture by
// value because the rows outlive this function's locals. A new setting needs a row here and a
// write in WriteEverything, or its raw lookup fails.
std::vector<Row> SettingsTable() {
  using S = CRegistrySettings&;
  // The getter works on a variable the caller has already set. What is put in first is therefore
  // the default the row expects back while nothing is stored.
  auto pref_switch = [](void (CRegistrySettings::*getter)(bool*), bool initial) {
    return [getter, initial](S s) {
      bool on = initial;
      (s.*getter)(&on);
      return Flag(on);
    };
  };
  // Gives the color as a decimal number, which is why the table wraps its hex constants in
  // std::to_string: 0x00BEBEBE is expected as 12500670.
  auto pref_color = [](void (CRegistrySettings::*getter)(uint32_t*), uint32_t initial) {
    return [getter, initial](S s) {
      uint32_t color = initial;
      (s.*getter)(&color);
      return std::to_string(color);
    };
  };
  auto pref_text = [](void (CRegistrySettings::*getter)(QString*), const char* initial) {
    return [getter, initial](S s) {
      QString text = QString::fromUtf8(initial);
      (s.*getter)(&text);
      return Text(text);
    };
  };
  // Here the default comes from a freshly built AlertRecord, not from an argument. The member
  // pointer picks the one field the row is about, although the getter fills the whole record.
  auto alert = [](bool AlertRecord::*field) {
    return [field](S s) {
      AlertRecord record;
      s.GetAlertPreferences(&record);
      return Flag(record.*field);
    };
  };
  auto autostart_flag = [](bool AutoStartRecord::*field) {
    return [field](S s) {
      AutoStartRecord record;
      s.GetAutoStart(&record);
      return Flag(record.*field);
    };
  };
  // As with the flags, the default is what a new AutoStartRecord holds, 0 for each of the numbers.
  auto autostart_number = [](int32_t AutoStartRecord::*field) {
    return [field](S s) {
      AutoStartRecord record;
      s.GetAutoStart(&record);
      return std::to_string(record.*field);
    };
  };
  const RegType kDword = RegType::kDword;
  const RegType kString = RegType::kString;
  const RegType kBinary = RegType::kBinary;

  std::vector<Row> rows = {
      {"", "AccountsNum", kDword, false, "0", "1",
       [](S s) {
         // Counts the accounts that really load instead of reading AccountsNum back. The "1" after
         // writing thus needs the stored count and the account below it to agree.
         Accounts accounts;
         s.LoadAccounts(&accounts);
         return std::to_string(accounts.size());
       }},
      {"accounts\\0", "user", kBinary, false, "-", "alice@example.org",
       [](S s) { return FirstAccount(s, [](auto& a) { return a.user(); }); }},
      {"accounts\\0", "pass", kBinary, true, "-", "Account-Secret-1",
       [](S s) { return FirstAccount(s, [](auto& a) { return a.pass().CopyToString(); }); }},
      {"accounts\\0", "host", kBinary, false, "-", "xmpp.example.org",
       [](S s) { return FirstAccount(s, [](auto& a) { return a.host(); }); }},
      {"accounts\\0", "server", kBinary, false, "-", "talk.example.net",
       [](S s) { return FirstAccount(s, [](auto& a) { return a.server().hostname(); }); }},
      {"accounts\\0", "port", kDword, false, "-", "5223",
       [](S s) {
         // The expected 5223 differs from 5222, the port an account gets when none is stored, so a
         // port that was not saved cannot pass unnoticed.
         return FirstAccount(s, [](auto& a) { return std::to_string(a.server().GetPort()); });
       }},
      {"accounts\\0", "use_tls", kDword, false, "-", "0",
       [](S s) { return FirstAccount(s, [](auto& a) { return Flag(a.use_tls()); }); }},
      {"accounts\\0", "ignore_bad_cert", kDword, false, "-", "1",
       [](S s) { return FirstAccount(s, [](auto& a) { return Flag(a.ignore_bad_cert()); }); }},
      {"call", "callbool", kDword, false, "0", "1", [](S s) { return Flag(s.GetCallDisabled()); }},
      {"filetrans", "filebool", kDword, false, "0", "1",
       [](S s) { return Flag(s.GetFileTransferDisabled()); }},
      // Written only: the status item reads it.
      {"installdir", "path", kString, false, "-", "/opt/quorvane/bin/quorvane",
       [](S) {
         // Read raw, as there is no getter to go through. The stored text carries a closing NUL,
         // which end() - 1 drops; the subtraction relies on the data not being empty.
         RawValue raw = ReadRaw("installdir", "path");
         if (raw.result != RegResult::kOk) return std::string("-");
         return std::string(raw.data.begin(), raw.data.end() - 1);
       }},
      {"recfile", "filepath", kString, false, "", "/home/u/Received \xE2\x82\xAC",
       pref_text(&CRegistrySettings::GetReceivedFilesPath, "")},
      {"preferences", "defaultstatus", kString, false, "", "Out to lunch",
       [](S s) {
         QString text;
         // One getter fills both text and type, so this row and the next each look at half of the
         // result. The 5 is the caller's default, and WriteEverything stores 3 to differ from it.
         int32_t show = 5;
         s.GetDefaultStatus(&text, &show);
         return Text(text);
       }},
      {"preferences", "defaultstatustype", kDword, false, "5", "3",
       [](S s) {
         QString text;
         int32_t show = 5;
         s.GetDefaultStatus(&text, &show);
         return std::to_string(show);
       }},
      {"preferences", "globalfilesharepath", kString, false, "", "/home/u/Public/",
       pref_text(&CRegistrySettings::GetGlobalFileSharePath, "")},
      {"preferences", "show time stamp", kDword, false, "0", "1",
       pref_switch(&CRegistrySettings::GetShowTimeStamp, false)},
      {"preferences", "Your says background color", kDword, false, std::to_string(0x00BEBEBE),
       std::to_string(0x00112233),
       pref_color(&CRegistrySettings::GetYourSaysBackgroundColor, 0x00BEBEBE)},
      {"preferences", "My says background color", kDword, false, std::to_string(0x00FFFFFF),
       std::to_string(0x00445566),
       pref_color(&CRegistrySettings::GetMySaysBackgroundColor, 0x00FFFFFF)},
      {"preferences", "Buddy Text Color", kDword, false, "0", std::to_string(0x00778899),
       pref_color(&CRegistrySettings::GetBuddyTextColor, 0)},
      {"preferences", "Select Color", kDword, false, "0", std::to_string(0x00AABBCC),
       pref_color(&CRegistrySettings::GetSelectColor, 0)},
      {"preferences", "Select Font", kDword, false, "1", "3",
       [](S s) {
         int32_t font = 1;
         s.GetSelectFont(&font);
         return std::to_string(font);
       }},
      {"preferences", "Show sender", kDword, false, "0", "1",
       pref_switch(&CRegistrySettings::GetShowSender, false)},
      {"preferences", "multipletab", kDword, false, "0", "1",
       pref_switch(&CRegistrySettings::GetMultipleTabs, false)},
      {"preferences", "compactbuddylist", kDword, false, "0", "1",
       pref_switch(&CRegistrySettings::GetCompactBuddyList, false)},
      {"preferences", "nickname", kString, false, "", "Zo\xC3\xAB",
       pref_text(&CRegistrySettings::GetNickname, "")},
      {"preferences", "serviceaddress", kString, false, "conference.velmora.net",
       "rooms.example.org",
       pref_text(&CRegistrySettings::GetServiceAddress, "conference.velmora.net")},
      {"preferences", "showonline", kDword, false, "0", "1",
       pref_switch(&CRegistrySettings::GetShowOnline, false)},
      {"preferences", "always", kDword, false, "1", "0", alert(&AlertRecord::always)},
      {"preferences", "active", kDword, false, "0", "1", alert(&AlertRecord::active)},
      {"preferences", "bandwidth", kDword, false, "1", "0", alert(&AlertRecord::bandwidth)},
      {"preferences", "today", kDword, false, "0", "1", alert(&AlertRecord::today)},
      {"preferences", "vibrate", kDword, false, "0", "1", alert(&AlertRecord::vibrate)},
      {"preferences", "sound", kDword, false, "1", "0", alert(&AlertRecord::sound)},
      {"autostart", "autostart", kDword, false, "0", "1",
       autostart_flag(&AutoStartRecord::autostart)},
      {"autostart", "startdays", kDword, false, "0", "2",
       autostart_number(&AutoStartRecord::startdays)},
      {"autostart", "starthour", kDword, false, "0", "7",
       autostart_number(&AutoStartRecord::starthour)},
      {"autostart", "startminute", kDword, false, "0", "15",
       autostart_number(&AutoStartRecord::startminute)},
      {"autostart", "startsecond", kDword, false, "0", "30",
       autostart_number(&AutoStartRecord::startsecond)},
      {"autostart", "autoend", kDword, false, "0", "1", autostart_flag(&AutoStartRecord::autoend)},
      {"autostart", "endhour", kDword, false, "0", "19",
       autostart_number(&AutoStartRecord::endhour)},
      {"autostart", "endminute", kDword, false, "0", "45",
       autostart_number(&AutoStartRecord::endminute)},
      {"autostart", "endsecond", kDword, false, "0", "59",
       autostart_number(&AutoStartRecord::endsecond)},
      // A list entry is a value name without data.
      {"customstatusbusy", "In a meeting", RegType::kNone, false, "", "In a meeting|Driving",
       [](S s) { return ReadList(s, &CRegistrySettings::GetCustomStatusBusyList); }},
      {"customstatusonline", "Around", RegType::kNone, false, "", "Around",
       [](S s) { return ReadList(s, &CRegistrySettings::GetCustomStatusOnlineList); }},
      {"pdms", "On a call.", RegType::kNone, false, "", "On a call.|Bye for now.",
       [](S s) { return ReadList(s, &CRegistrySettings::GetPredefinedMessages); }},
      {"alice@example.org\\sharedfolder", "bob@example.org", kString, false, "", "/srv/share/bob/",
       [](S s) {
         QString folder;
         s.GetSharedFolder(QStringLiteral("alice@example.org"), buzz::Jid("bob@example.org"),
                           &folder);
         return Text(folder);
       }},
      // Keyed by the bare JID, whichever resource the caller names.
      {"alice@example.org\\rename", "bob@example.org", kString, false, "", "Bobby",
       [](S s) {
         QString name;
         s.GetBuddyRename(QStringLiteral("alice@example.org"), buzz::Jid("bob@example.org/phone"),
                          &name);
         return Text(name);
       }},
  };
  // The legacy rows differ only in their index, so they are generated. The readers capture index
  // by value; a reference would dangle once the loop is over.
  for (int32_t index = 0; index < 4; ++index) {
    std::string key = "legacyaccount\\" + std::to_string(index);
    std::string n = std::to_string(index);
    rows.push_back({key, "user", kString, false, "", "legacy-user-" + n,
                    [index](S s) { return Text(LoadLegacy(s, index).user); }});
    rows.push_back({key, "pass", kBinary, true, "", "Legacy-Secret-\xC3\xBC-" + n,
                    [index](S s) { return Text(LoadLegacy(s, index).pass); }});
    rows.push_back({key, "transport", kString, false, DefaultGatewayJidText(index),
                    "gw" + n + ".example.net",
                    [index](S s) { return Text(LoadLegacy(s, index).transport); }});
    rows.push_back({key, "disable", kDword, false, "0", "1",
                    [index](S s) { return Flag(LoadLegacy(s, index).disable); }});
  }
  return rows;
}

// The same rows are walked before writing, after writing and after deleting. The order matters:
// the first pass needs an empty store, and the last proves something only because the second has
// shown that the values were there.
TEST(RegistrySettingsTest, EveryKeyValueTypeAndDefaultOfTheSettingsTable) {
  // Declared before the settings, so it is destroyed after them: the directory that holds the
  // database outlasts the object working in it.
  TempConfigHome home;
  CRegistrySettings settings;
  const std::vector<Row> rows = SettingsTable();

  for (const Row& row : rows) {
    SCOPED_TRACE(row.key + " : " + row.value);
    EXPECT_EQ(row.read(settings), row.default_read) << "nothing stored yet";
  }

  WriteEverything(settings);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key + " : " + row.value);
    RawValue raw = ReadRaw(row.key, row.value);
    // Fatal on purpose: without a value, the type and size checks below would compare mere
    // defaults.
    ASSERT_EQ(raw.result, RegResult::kOk) << "not stored under its name";
    EXPECT_EQ(raw.type, row.type);
    // Only the fixed sizes are really checked: 4 bytes for a number and 0 for a list entry. Text
    // and binary values are compared with their own size, since their length depends on the
    // content.
    size_t expected_size = row.type == RegType::kDword  ? 4
                           : row.type == RegType::kNone ? 0
                                                        : raw.data.size();
    EXPECT_EQ(raw.data.size(), expected_size);
    EXPECT_EQ(platform::IsProtectedData(raw.data), row.protected_secret);
    EXPECT_EQ(row.read(settings), row.written_read);
  }

  // After deleting everything, a restart sees every default and no account.
  settings.DeleteAll();
  // The object that did the writing is asked again, so whatever it had kept in memory, such as the
  // buddy maps, must be gone along with the keys.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key + " : " + row.value);
    EXPECT_EQ(row.read(settings), row.default_read) << "after DeleteAll";
  }
  RegKey maker;
  EXPECT_EQ(maker.Open(RegRoot::kCurrentUser, "Software\\Velmora"), RegResult::kOk)
      << "only the root key goes, not the maker's key above it";
}

// The per-buddy maps are read whole on first use: what an earlier run
// stored is found for every buddy, another account's map stays apart, and
// a write goes to the database as well as to what is already read.
TEST(RegistrySettingsTest, BuddyMapsStoredEarlierAreFoundAndWritesReachTheDatabase) {
  TempConfigHome home;
  const QString alice = QStringLiteral("alice@example.org");
  {
    // Lives in a scope of its own and is gone before the next object is made, so the names can
    // reach that one only through the database.
    CRegistrySettings earlier;
    earlier.SetBuddyRename(alice, buzz::Jid("bob@example.org"), QStringLiteral("Bobby"));
    earlier.SetBuddyRename(alice, buzz::Jid("carol@example.org"), QStringLiteral("Caz"));
    earlier.SetSharedFolder(alice, buzz::Jid("bob@example.org"), QStringLiteral("/srv/bob/"));
  }
  CRegistrySettings settings;
  // The text "(none)" is put in before the call, so getting it back means the getter found nothing
  // and left its argument alone. The settings object is a parameter because a second one is asked
  // at the end.
  auto rename = [&](CRegistrySettings& from, const QString& user, const char* jid) {
    QString name = QStringLiteral("(none)");
    from.GetBuddyRename(user, buzz::Jid(jid), &name);
    return CStringToUtf8(name);
  };
  EXPECT_EQ(rename(settings, alice, "bob@example.org/phone"), "Bobby");
  EXPECT_EQ(rename(settings, alice, "carol@example.org"), "Caz");
  EXPECT_EQ(rename(settings, alice, "dave@example.org"), "(none)");
  // Bob has a name in Alice's map, but the lookup goes by account first, so the same buddy under
  // another user finds nothing.
  EXPECT_EQ(rename(settings, QStringLiteral("zed@example.org"), "bob@example.org"), "(none)");
  QString folder;
  settings.GetSharedFolder(alice, buzz::Jid("bob@example.org"), &folder);
  EXPECT_EQ(CStringToUtf8(folder), "/srv/bob/");

  // By now Alice's map has been read. One write changes an entry already in memory and the other
  // adds a new one, and the same object must return both at once.
  settings.SetBuddyRename(alice, buzz::Jid("carol@example.org"), QStringLiteral("Carol"));
  settings.SetBuddyRename(alice, buzz::Jid("dave@example.org"), QStringLiteral("Dave"));
  EXPECT_EQ(rename(settings, alice, "carol@example.org"), "Carol");
  EXPECT_EQ(rename(settings, alice, "dave@example.org"), "Dave");
  // A new object has read nothing yet, so it answers from the database. The writer is still alive,
  // which shows that the writes do not wait for its destruction.
  CRegistrySettings later;
  EXPECT_EQ(rename(later, alice, "carol@example.org"), "Carol");
  EXPECT_EQ(rename(later, alice, "dave@example.org"), "Dave");
}

TEST(RegistrySettingsTest, SwitchesReadAnyNonZeroAsOnAndIgnoreValuesOfAnotherType) {
  TempConfigHome home;
  CRegistrySettings settings;
  // Four bytes, lowest first, make the number 7: neither 0 nor 1, so the switch must test for
  // non-zero and not for 1.
  WriteRaw("preferences", "multipletab", RegType::kDword, {7, 0, 0, 0});
  // The explicit length 2 keeps the NUL in the data; built from the literal alone, the view would
  // end before it. The stored "4" is text, and the font number must not be parsed out of it.
  WriteRaw("preferences", "Select Font", RegType::kString, Bytes(std::string_view("4\0", 2)));
  WriteRaw("preferences", "nickname", RegType::kDword, {1, 0, 0, 0});
  WriteRaw("preferences", "Select Color", RegType::kBinary, {1, 2});

  bool tabs = false;
  settings.GetMultipleTabs(&tabs);
  EXPECT_TRUE(tabs);
  int32_t font = 1;
  settings.GetSelectFont(&font);
  EXPECT_EQ(font, 1);
  // This start value, like the 1 and the 42 around it, differs from anything the wrongly typed
  // data could yield, so an unchanged variable shows that the value was ignored.
  QString nickname = QStringLiteral("kept");
  settings.GetNickname(&nickname);
  EXPECT_EQ(nickname, QStringLiteral("kept"));
  uint32_t color = 42;
  settings.GetSelectColor(&color);
  EXPECT_EQ(color, 42u);
}

TEST(RegistrySettingsTest, PeerToPeerServerNamesReplaceTheBuiltInOnesWhenStored) {
  TempConfigHome home;
  CRegistrySettings settings;
  JingleServerNames names;
  settings.GetJingleServerNames(&names);
  EXPECT_EQ(names.maker_stun_host, "stun.velmora.net");
  EXPECT_EQ(names.maker_relay_host, "relay.velmora.net");
  EXPECT_EQ(names.service_stun_host, "stun.l.google.com");
  EXPECT_EQ(names.service_relay_host, "relay.google.com");

  // SetString takes the complete key name, so the subkey is first put below the root by
  // KeyBelowRoot.
  const QString preferences = CRegistrySettings::KeyBelowRoot(QStringLiteral("preferences"));
  settings.SetString(preferences, QStringLiteral("stunserver"), QStringLiteral("stun.example.org"));
  settings.SetString(preferences, QStringLiteral("servicerelayserver"),
                     QStringLiteral("relay.example.org"));
  // Stores an empty text, which is not the same as storing nothing: the value exists, yet the
  // built-in relay name has to stay.
  settings.SetString(preferences, QStringLiteral("relayserver"), QString());
  // The same struct is filled a second time. Two names are replaced, while the other two must
  // still hold the built-in text, one because its value is empty and one because nothing is stored
  // for it.
  settings.GetJingleServerNames(&names);
  EXPECT_EQ(names.maker_stun_host, "stun.example.org");
  EXPECT_EQ(names.service_relay_host, "relay.example.org");
  EXPECT_EQ(names.maker_relay_host, "relay.velmora.net") << "an empty text keeps the default";
  EXPECT_EQ(names.service_stun_host, "stun.l.google.com");
}

bool FileHolds(const std::string& bytes, const std::string& needle) {
  return bytes.find(needle) != std::string::npos;
}

// Gives the bytes a UTF-16 text has in memory or in a file with the low byte first: "M" becomes 4D
// 00 and U+00DF becomes DF 00. A search for the UTF-8 form alone would miss a password written
// this way.
std::string Utf16le(const QString& text) {
  std::string bytes;
  for (QChar ch : text) {
    bytes.push_back(static_cast<char>(ch.unicode() & 0xFF));
    bytes.push_back(static_cast<char>(ch.unicode() >> 8));
  }
  return bytes;
}

TEST(RegistrySettingsTest, PasswordsRoundTripAndNeverReachTheFilesInTheClear) {
  TempConfigHome home;
  CRegistrySettings settings;
  // One secret is plain ASCII and one has characters of two and three bytes, so the round trip
  // also covers passwords whose byte count differs from their character count.
  const std::vector<std::string> account_secrets = {"Xmpp-Secret-4417",
                                                    "P\xC3\xA4sswort-\xE2\x82\xAC-8812"};
  const std::vector<QString> legacy_secrets = {
      QStringLiteral("Msn-Secret-0931"), QStringLiteral("Aim-Secret-5518"),
      QStringLiteral("Icq-\u00DF-Secret-2270"), QStringLiteral("Yahoo-Secret-6604")};

  Accounts accounts;
  for (const std::string& secret : account_secrets)
    accounts.push_back(Account("user-" + secret.substr(0, 4) + "@example.org", secret));
  settings.SaveAccounts(accounts);
  for (int32_t index = 0; index < 4; ++index) {
    LegacyAccountInfoStrt record;
    record.index = index;
    record.user = QStringLiteral("someone");
    record.pass = legacy_secrets[static_cast<size_t>(index)];
    settings.SaveLegacyAccount(record);
  }
  // The loop below reads the files directly. Anything still waiting to be written has to be on
  // disk first, or not finding a secret there would prove nothing.
  settings.Flush();

  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    ++files;
    std::string bytes = ReadFileBytes(entry.path().string());
    SCOPED_TRACE(entry.path().string());
    for (const std::string& secret : account_secrets) EXPECT_FALSE(FileHolds(bytes, secret));
    // Legacy passwords are QStrings, so both encodings are searched for: the UTF-8 a conversion
    // would give and the UTF-16 the string holds in memory.
    for (const QString& secret : legacy_secrets) {
      EXPECT_FALSE(FileHolds(bytes, Text(secret)));
      EXPECT_FALSE(FileHolds(bytes, Utf16le(secret)));
    }
  }
  // Guards the loop above, which would pass without checking anything if the directory were empty.
  EXPECT_GE(files, 2) << "the database and the key file at least";

  Accounts loaded;
  settings.LoadAccounts(&loaded);
  ASSERT_EQ(loaded.size(), account_secrets.size());
  for (size_t i = 0; i < loaded.size(); ++i)
    EXPECT_EQ(loaded[i]->pass().CopyToString(), account_secrets[i]);
  for (int32_t index = 0; index < 4; ++index)
    EXPECT_EQ(LoadLegacy(settings, index).pass, legacy_secrets[static_cast<size_t>(index)]);
}

#if QUORVANE_WATCHES_FREED_MEMORY
// Looks into every heap block as it is freed (the sanitizer's free hook runs
// before the block is poisoned) for one secret left in the clear. The hooks
// cannot be removed again, so they are installed once and switched on and
// off.
class FreedMemoryWatch {
 public:
  // The order counts: the secret and the zeroed counter must be in place before watching starts,
  // because from then on any free may run OnFree, which reads them.
  explicit FreedMemoryWatch(const std::string& secret) {
    // A function-local static runs its initializer once per process, so later watches reuse the
    // hooks and merely copy the outcome. The runtime returns zero when it could not install them.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    installed_ = installed;
    Secret() = secret;
    Hits().store(0);
    Watching().store(true);
  }
  ~FreedMemoryWatch() { Watching().store(false); }
  bool installed() const { return installed_; }
  int hits() const { return Hits().load(); }

 private:
  // The hooks are plain function pointers without an object, so their state is static. Only one
  // watch can therefore be active at a time; a second would replace the secret and counter of the
  // first.
  static std::string& Secret() {
    static std::string secret;
    return secret;
  }
  // Atomic, as is the counter, because blocks may be freed on any thread while a test is watching.
  static std::atomic<bool>& Watching() {
    static std::atomic<bool> watching{false};
    return watching;
  }
  static std::atomic<int>& Hits() {
    static std::atomic<int> hits{0};
    return hits;
  }
  // The runtime takes both hooks or none.
  static void OnMalloc(const volatile void*, size_t) {}
  // Runs inside every free of the process, so it should stay short and must not allocate or free.
  // It counts blocks, not occurrences: a block holding the secret twice is one hit.
  static void OnFree(const volatile void* block) {
    if (!Watching().load()) return;
    void* start = const_cast<void*>(block);
    const size_t size = __sanitizer_get_allocated_size(start);
    const std::string& secret = Secret();
    // memmem searches raw bytes and does not stop at a NUL, which the UTF-16 form of a legacy
    // password needs.
    if (memmem(start, size, secret.data(), secret.size())) Hits().fetch_add(1);
  }
  bool installed_ = false;
};

TEST(RegistrySettingsTest, NoPlainCopyOfAnAccountPasswordIsFreedUnwiped) {
  TempConfigHome home;
  CRegistrySettings settings;
  // Longer than a short-string buffer, so that every copy lives on the heap.
  const std::string secret = "Heap-Resident-Account-Secret-31337";
  const std::string legacy = "Heap-Resident-Legacy-Secret-4242";
  Accounts accounts;
  accounts.push_back(Account("alice@example.org", secret));
  Accounts loaded;
  {
    // The watch covers just saving and loading. Both account lists are declared outside this scope
    // and the password is compared after it, so neither their clean-up nor the plain copy made by
    // CopyToString is counted.
    FreedMemoryWatch watch(secret);
    // Without the hooks the counter would stay at 0 and the test would pass without having looked
    // at anything.
    ASSERT_TRUE(watch.installed());
    settings.SaveAccounts(accounts);
    settings.LoadAccounts(&loaded);
    EXPECT_EQ(watch.hits(), 0) << "saving or loading freed a plain copy";
  }
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->pass().CopyToString(), secret);

  LegacyAccountInfoStrt record;
  record.index = 1;
  record.user = QStringLiteral("someone");
  record.pass = QString::fromStdString(legacy);
  {
    // The legacy form is UTF-16; its plain bytes are the secret's with NULs.
    std::string utf16;
    // The braces make a two-character string of the letter and a NUL, so "H" becomes 48 00 and the
    // 32 characters become 64 bytes. This works because the secret is pure ASCII.
    for (char ch : legacy) utf16 += std::string{ch, '\0'};
    // Declared after utf16 and so destroyed before it: by the time that string frees its own plain
    // bytes, watching is already off.
    FreedMemoryWatch watch(utf16);
    settings.SaveLegacyAccount(record);
    EXPECT_EQ(watch.hits(), 0) << "a legacy password was freed in the clear";
  }
  EXPECT_EQ(LoadLegacy(settings, 1).pass, record.pass);
}
#else
// The same test name exists in builds without the sanitizer, so the check is reported as skipped
// there and does not silently vanish from the list.
TEST(RegistrySettingsTest, NoPlainCopyOfAnAccountPasswordIsFreedUnwiped) {
  GTEST_SKIP() << "freed blocks can be looked into only under AddressSanitizer";
}
#endif

// Protects a real text and then flips one bit of the last byte. The result still counts as
// protected data by its form but can no longer be decrypted. The check is an EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::vector<uint8_t> DamagedBlob() {
  std::vector<uint8_t> blob;
  EXPECT_TRUE(platform::ProtectData(Bytes("Genuine-Secret"), &blob));
  blob.back() ^= 0x01;
  return blob;
}

TEST(RegistrySettingsTest, AnAccountPasswordStoredInPlainFormIsReadAndProtectedAtOnce) {
  struct Case {
    const char* what;
    RegType type;
    std::vector<uint8_t> stored;
    // Whether an account comes out at all. This is separate from the password: the damaged value
    // still loads an account with an empty password, while a number in its place loads none.
    bool loads;
    std::string password;
  } cases[] = {
      {"plain bytes with their NUL", RegType::kBinary, Bytes(std::string_view("Old-Pass-1\0", 11)),
       true, "Old-Pass-1"},
      {"plain bytes without a NUL", RegType::kBinary, Bytes("Old-Pass-2"), true, "Old-Pass-2"},
      {"plain bytes end at the first NUL", RegType::kBinary,
       Bytes(std::string_view("Old-Pass-3\0tail", 15)), true, "Old-Pass-3"},
      {"a plain text value", RegType::kString, Bytes(std::string_view("Old-Pass-4\0", 11)), true,
       "Old-Pass-4"},
      // Decrypting failed: the value is unreadable, never taken for plain
      // text; the account comes without a password, for the user to enter.
      {"a damaged protected value", RegType::kBinary, DamagedBlob(), true, ""},
      {"a number", RegType::kDword, {1, 2, 3, 4}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own empty store, so a password already protected in one case cannot
    // influence the next.
    TempConfigHome home;
    CRegistrySettings settings;
    // The count is the number 1 with its lowest byte first. It is planted by hand because
    // SaveAccounts would have stored the password protected from the start.
    WriteRaw("", "AccountsNum", RegType::kDword, {1, 0, 0, 0});
    WriteRaw("accounts\\0", "user", RegType::kBinary,
             Bytes(std::string_view("old@example.org\0", 16)));
    WriteRaw("accounts\\0", "pass", c.type, c.stored);

    Accounts accounts;
    settings.LoadAccounts(&accounts);
    ASSERT_EQ(accounts.size(), c.loads ? 1u : 0u);
    RawValue after = ReadRaw("accounts\\0", "pass");
    // Asked of the planted bytes, not of the result. Among these cases it is true just for the
    // damaged blob; the others are plain text or a number.
    const bool unreadable = platform::IsProtectedData(c.stored);
    // The user is named only when protected data could not be decrypted. The number case is not
    // reported here, although its account does not load either.
    EXPECT_EQ(settings.TakeUnreadablePasswords(), unreadable
                                                      ? std::vector<std::string>{"old@example.org"}
                                                      : std::vector<std::string>{});
    if (!c.loads || unreadable) {
      // Reading must not overwrite what it could not understand, so the bytes are compared with
      // the planted ones.
      EXPECT_EQ(after.data, c.stored) << "an unreadable value is left as it was";
      if (c.loads) {
        EXPECT_EQ(accounts[0]->pass().CopyToString(), "");
      }
      continue;
    }
    EXPECT_EQ(accounts[0]->pass().CopyToString(), c.password);
    // Protected by the read itself, before any save.
    EXPECT_EQ(after.type, RegType::kBinary);
    ASSERT_TRUE(platform::IsProtectedData(after.data));
    std::vector<uint8_t> plain;
    ASSERT_TRUE(platform::UnprotectData(after.data, &plain));
    // Built from all the decrypted bytes, so a NUL or a tail carried along would fail: the 15
    // bytes of the third case must come down to the 10 of "Old-Pass-3".
    EXPECT_EQ(std::string(plain.begin(), plain.end()), c.password);
  }
}

TEST(RegistrySettingsTest, ALegacyPasswordStoredAsPlainTextIsReadAndProtectedAtOnce) {
  TempConfigHome home;
  CRegistrySettings settings;
  WriteRaw("legacyaccount\\2", "user", RegType::kString, Bytes(std::string_view("icq-me\0", 7)));
  WriteRaw("legacyaccount\\2", "pass", RegType::kString,
           Bytes(std::string_view("Icq-Pl\xC3\xA4in\0", 10)));
  LegacyAccountInfoStrt record = LoadLegacy(settings, 2);
  EXPECT_EQ(record.user, QStringLiteral("icq-me"));
  EXPECT_EQ(record.pass, QStringLiteral("Icq-Pl\u00E4in"));
  RawValue after = ReadRaw("legacyaccount\\2", "pass");
  // Planted as text and now binary: the load itself replaced the plain value, as no save was
  // called in between.
  EXPECT_EQ(after.type, RegType::kBinary);
  ASSERT_TRUE(platform::IsProtectedData(after.data));
  // This second load starts from the protected form and must give the same text as the first,
  // which started from the plain one.
  EXPECT_EQ(LoadLegacy(settings, 2).pass, QStringLiteral("Icq-Pl\u00E4in"));

  // Plain bytes were never a legacy form: the record keeps its defaults.
  WriteRaw("legacyaccount\\1", "user", RegType::kString, Bytes(std::string_view("aim-me\0", 7)));
  WriteRaw("legacyaccount\\1", "pass", RegType::kBinary, Bytes("raw"));
  WriteRaw("legacyaccount\\1", "transport", RegType::kString,
           Bytes(std::string_view("aim.other.net\0", 14)));
  LegacyAccountInfoStrt kept = LoadLegacy(settings, 1);
  // The stored user and transport are readable by themselves, yet neither is taken over: one
  // unusable password makes the whole record keep what the caller had put in.
  EXPECT_EQ(kept.user, QString());
  EXPECT_EQ(kept.transport, QString::fromStdString(DefaultGatewayJidText(1)));
}

TEST(RegistrySettingsTest, AccountLoadingStopsAtTheFirstUnreadableAccount) {
  TempConfigHome home;
  CRegistrySettings settings;
  Accounts stored;
  for (const char* user : {"a0@example.org", "a1@example.org", "a2@example.org"})
    stored.push_back(Account(user, "pw"));
  settings.SaveAccounts(stored);

  RegKey accounts;
  ASSERT_EQ(accounts.Open(RegRoot::kCurrentUser, Path("accounts")), RegResult::kOk);
  // Removes the middle account behind the back of the settings. The count still says 3 and account
  // 2 is intact, so the load meets a gap it has to stop at.
  ASSERT_EQ(accounts.DeleteKeyTree("1"), RegResult::kOk);
  Accounts loaded;
  settings.LoadAccounts(&loaded);
  // Account 2 is not returned although its key still exists; the loader does not skip over the
  // gap.
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->user(), "a0@example.org");
  RawValue count = ReadRaw("", "AccountsNum");
  EXPECT_EQ(count.data, (std::vector<uint8_t>{3, 0, 0, 0})) << "loading changes no count";
}

TEST(RegistrySettingsTest, AnAccountStoredWithUserAndPasswordOnlyGetsEveryOtherDefault) {
  const std::string mail_domain = buzz::GetServiceNames().mail_domain;
  // The host comes from the user name: everything after the first "@", so "carol@one@two" gives
  // "one@two". With no "@", or with nothing before it, the mail domain of the service is used.
  struct Case {
    const char* user;
    std::string host;
  } cases[] = {
      {"carol@jabber.example.org", "jabber.example.org"},
      {"carol@one@two", "one@two"},
      {"carol", mail_domain},
      {"@example.org", mail_domain},  // the "@" begins the name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    TempConfigHome home;
    CRegistrySettings settings;
    // The stored user carries a closing NUL, which has to be appended explicitly because a
    // std::string passes on only its visible characters.
    std::string user = std::string(c.user) + '\0';
    WriteRaw("", "AccountsNum", RegType::kDword, {1, 0, 0, 0});
    WriteRaw("accounts\\0", "user", RegType::kBinary, Bytes(user));
    WriteRaw("accounts\\0", "pass", RegType::kBinary, Bytes("pw"));
    Accounts loaded;
    settings.LoadAccounts(&loaded);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->host(), c.host);
    EXPECT_EQ(loaded[0]->server().hostname(), buzz::GetServiceNames().xmpp_hosts[0]);
    EXPECT_EQ(loaded[0]->server().GetPort(), 5222);
    EXPECT_TRUE(loaded[0]->use_tls());
    EXPECT_FALSE(loaded[0]->ignore_bad_cert());
  }
}

TEST(RegistrySettingsTest, SavingFewerAccountsLeavesNoKeyOfTheLongerList) {
  TempConfigHome home;
  CRegistrySettings settings;
  Accounts four;
  for (int i = 0; i < 4; ++i) four.push_back(Account("u" + std::to_string(i) + "@x.org", "pw"));
  settings.SaveAccounts(four);
  Accounts two;
  for (int i = 0; i < 2; ++i) two.push_back(Account("v" + std::to_string(i) + "@x.org", "pw"));
  settings.SaveAccounts(two);

  RegKey key;
  // This key must still open. It shows that the path is built correctly, so that the two kNotFound
  // results below mean the keys were removed and not misspelled.
  EXPECT_EQ(key.Open(RegRoot::kCurrentUser, Path("accounts\\1")), RegResult::kOk);
  EXPECT_EQ(key.Open(RegRoot::kCurrentUser, Path("accounts\\2")), RegResult::kNotFound);
  EXPECT_EQ(key.Open(RegRoot::kCurrentUser, Path("accounts\\3")), RegResult::kNotFound);
  Accounts loaded;
  settings.LoadAccounts(&loaded);
  ASSERT_EQ(loaded.size(), 2u);
  // The first list used "u" names and the second "v" names, so this also shows that the surviving
  // keys hold the new accounts and not the old ones.
  EXPECT_EQ(loaded[1]->user(), "v1@x.org");
}

TEST(RegistrySettingsTest, ListsKeepOrderStoreEachTextOnceAndTakeTextLiterally) {
  TempConfigHome home;
  CRegistrySettings settings;
  // The first text appears twice, and since an entry is stored as a value name it can exist only
  // once under its key. The last two hold quotes, a backslash and SQL, which must be kept as
  // ordinary characters.
  settings.SetPredefinedMessages({QStringLiteral("Are you there?"), QStringLiteral("Where r u ?"),
                                  QStringLiteral("Are you there?"),
                                  QStringLiteral("x'); DROP TABLE reg_values;--"),
                                  QStringLiteral("C:\\path\\with \"quotes\"")});
  QStringList read;
  settings.GetPredefinedMessages(&read);
  // Four of the five texts come back in the order they were given, the repeated one at its first
  // position.
  EXPECT_EQ(read, (QStringList{QStringLiteral("Are you there?"), QStringLiteral("Where r u ?"),
                               QStringLiteral("x'); DROP TABLE reg_values;--"),
                               QStringLiteral("C:\\path\\with \"quotes\"")}));

  // A rewrite replaces the list whole; a read appends to what the caller has.
  settings.SetPredefinedMessages({QStringLiteral("Bye for now.")});
  // The list is not empty before the call: "mine" must stay in front, so a caller who wants only
  // the stored texts has to pass an empty list.
  QStringList appended{QStringLiteral("mine")};
  settings.GetPredefinedMessages(&appended);
  EXPECT_EQ(appended, (QStringList{QStringLiteral("mine"), QStringLiteral("Bye for now.")}));
}

}  // namespace
