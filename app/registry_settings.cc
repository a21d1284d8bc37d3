// Registry settings over the platform registry: every key is opened for one
// operation and closed again.
#include "app/registry_settings.h"

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/jingle_server_names.h"
#include "app/maker_defaults.h"
#include "app/text_conversion.h"
#include "net/base/crypt_string.h"
#include "net/base/socket_address.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xmpp_client_settings.h"
#include "platform/data_protection.h"
#include "platform/secret_text.h"

namespace {

using platform::RegKey;
using platform::RegResult;
using platform::RegRoot;
using platform::RegType;

constexpr uint32_t kDefaultPort = 5222;

// Subkeys and value names exactly as stored.
constexpr char kAccountsNum[] = "AccountsNum";
constexpr char kAccountsKey[] = "accounts";
constexpr char kLegacyKey[] = "legacyaccount";
constexpr char kPreferencesKey[] = "preferences";
constexpr char kAutoStartKey[] = "autostart";

std::string Utf8(const QString& text) { return CStringToUtf8(text); }

std::string RootPath() { return Utf8(CRegistrySettings::RootKey()); }

std::string Below(const std::string& subkey) { return RootPath() + "\\" + subkey; }

std::string AccountPath(const char* list, size_t index) {
  return Below(std::string(list) + "\\" + std::to_string(index));
}

// The stored text of a narrow-text value: its bytes up to the first NUL.
bool ReadNarrowText(const RegKey& key, std::string_view name, std::string* text) {
  RegType type;
  std::vector<uint8_t> data;
  if (key.QueryValue(name, &type, &data) != RegResult::kOk || type != RegType::kBinary)
    return false;
  size_t length = 0;
  while (length < data.size() && data[length] != 0) ++length;
  text->assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
  return true;
}

void WriteNarrowText(RegKey* key, std::string_view name, const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  key->SetBinary(name, data);
}

void ReadDword(const RegKey& key, std::string_view name, uint32_t* value) {
  uint32_t stored;
  if (key.QueryDword(name, &stored) == RegResult::kOk) *value = stored;
}

void ReadSwitch(const RegKey& key, std::string_view name, bool* on) {
  uint32_t stored;
  if (key.QueryDword(name, &stored) == RegResult::kOk) *on = stored != 0;
}

void ReadInt(const RegKey& key, std::string_view name, int32_t* value) {
  uint32_t stored;
  if (key.QueryDword(name, &stored) == RegResult::kOk) *value = static_cast<int32_t>(stored);
}

void WriteSwitch(RegKey* key, std::string_view name, bool on) { key->SetDword(name, on ? 1 : 0); }

void WriteInt(RegKey* key, std::string_view name, int32_t value) {
  key->SetDword(name, static_cast<uint32_t>(value));
}

// One stored value of a record: its name and the member it holds. A text
// member is a REG_SZ value unless |narrow|, which stores the bytes and a
// NUL as a binary value (what the account key has always held). A field
// with no member marks where the record's password is written.
struct Secret {};
template <class Record>
struct Field {
  const char* name;
  std::variant<Secret, bool Record::*, int32_t Record::*, uint32_t Record::*,
               std::string Record::*, QString Record::*>
      member;
  bool narrow = false;
};

// Reads one field into |record| when the value is there (the member keeps
// its default otherwise); true when it was.
template <class Record>
bool ReadField(const RegKey& key, const Field<Record>& field, Record* record) {
  return std::visit(
      [&](auto member) -> bool {
        using Member = decltype(member);
        uint32_t stored = 0;
        if constexpr (std::is_same_v<Member, Secret>) {
          return false;
        } else if constexpr (std::is_same_v<Member, bool Record::*>) {
          if (key.QueryDword(field.name, &stored) != RegResult::kOk) return false;
          record->*member = stored != 0;
        } else if constexpr (std::is_same_v<Member, int32_t Record::*>) {
          if (key.QueryDword(field.name, &stored) != RegResult::kOk) return false;
          record->*member = static_cast<int32_t>(stored);
        } else if constexpr (std::is_same_v<Member, uint32_t Record::*>) {
          if (key.QueryDword(field.name, &stored) != RegResult::kOk) return false;
          record->*member = stored;
        } else if constexpr (std::is_same_v<Member, std::string Record::*>) {
          if (field.narrow) return ReadNarrowText(key, field.name, &(record->*member));
          return key.QueryString(field.name, &(record->*member)) == RegResult::kOk;
        } else {
          std::string text;
          if (key.QueryString(field.name, &text) != RegResult::kOk) return false;
          record->*member = Utf8ToCString(text);
        }
        return true;
      },
      field.member);
}

// Reads every field; bit n of the result is set when field n was there.
template <class Record, size_t N>
uint32_t ReadFields(const RegKey& key, const Field<Record> (&fields)[N], Record* record) {
  static_assert(N <= 32, "one bit per field");
  uint32_t present = 0;
  for (size_t n = 0; n < N; ++n) {
    if (ReadField(key, fields[n], record)) present |= 1u << n;
  }
  return present;
}

// Writes every field in table order; |write_secret| writes the password
// where the table places it.
template <class Record, size_t N>
void WriteFields(RegKey* key, const Field<Record> (&fields)[N], const Record& record,
                 const std::function<void(RegKey*)>& write_secret = nullptr) {
  for (const Field<Record>& field : fields) {
    std::visit(
        [&](auto member) {
          using Member = decltype(member);
          if constexpr (std::is_same_v<Member, Secret>) {
            if (write_secret) write_secret(key);
          } else if constexpr (std::is_same_v<Member, bool Record::*>) {
            WriteSwitch(key, field.name, record.*member);
          } else if constexpr (std::is_same_v<Member, int32_t Record::*>) {
            WriteInt(key, field.name, record.*member);
          } else if constexpr (std::is_same_v<Member, uint32_t Record::*>) {
            key->SetDword(field.name, record.*member);
          } else if constexpr (std::is_same_v<Member, std::string Record::*>) {
            if (field.narrow) {
              WriteNarrowText(key, field.name, record.*member);
            } else {
              key->SetString(field.name, record.*member);
            }
          } else {
            key->SetString(field.name, Utf8(record.*member));
          }
        },
        field.member);
  }
}

// An XMPP account as its key holds it (the password apart).
struct StoredAccount {
  std::string user;
  std::string host;
  std::string server;
  uint32_t port = kDefaultPort;
  bool use_tls = true;
  bool ignore_bad_cert = false;
};

enum AccountField : size_t { kAccountUser, kAccountPass, kAccountHost, kAccountServer };
const Field<StoredAccount> kAccountFields[] = {
    {"user", &StoredAccount::user, true},
    {"pass", Secret{}},
    {"host", &StoredAccount::host, true},
    {"server", &StoredAccount::server, true},
    {"port", &StoredAccount::port},
    {"use_tls", &StoredAccount::use_tls},
    {"ignore_bad_cert", &StoredAccount::ignore_bad_cert},
};

enum LegacyField : size_t { kLegacyUser };
const Field<LegacyAccountInfoStrt> kLegacyFields[] = {
    {"user", &LegacyAccountInfoStrt::user},
    {"pass", Secret{}},
    {"transport", &LegacyAccountInfoStrt::transport},
    {"disable", &LegacyAccountInfoStrt::disable},
};

struct DefaultStatusRecord {
  QString text;
  int32_t show = 0;
};
const Field<DefaultStatusRecord> kDefaultStatusFields[] = {
    {"defaultstatus", &DefaultStatusRecord::text},
    {"defaultstatustype", &DefaultStatusRecord::show},
};

const Field<AutoStartRecord> kAutoStartFields[] = {
    {"autostart", &AutoStartRecord::autostart},
    {"autoend", &AutoStartRecord::autoend},
    {"startdays", &AutoStartRecord::startdays},
    {"starthour", &AutoStartRecord::starthour},
    {"endhour", &AutoStartRecord::endhour},
    {"startminute", &AutoStartRecord::startminute},
    {"endminute", &AutoStartRecord::endminute},
    {"startsecond", &AutoStartRecord::startsecond},
    {"endsecond", &AutoStartRecord::endsecond},
};

const Field<AlertRecord> kAlertFields[] = {
    {"always", &AlertRecord::always},   {"active", &AlertRecord::active},
    {"bandwidth", &AlertRecord::bandwidth}, {"today", &AlertRecord::today},
    {"vibrate", &AlertRecord::vibrate}, {"sound", &AlertRecord::sound},
};

// Writes |secret| protected; when protection is impossible (the key file
// cannot be made) nothing is written rather than the secret in the clear.
bool WriteProtected(RegKey* key, std::string_view name, const std::vector<uint8_t>& secret) {
  std::vector<uint8_t> blob;
  if (!platform::ProtectData(secret, &blob)) return false;
  return key->SetBinary(name, blob) == RegResult::kOk;
}

std::vector<uint8_t> Utf16Bytes(const QString& text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(text.size()) * 2);
  for (QChar ch : text) {
    bytes.push_back(static_cast<uint8_t>(ch.unicode() & 0xFF));
    bytes.push_back(static_cast<uint8_t>(ch.unicode() >> 8));
  }
  return bytes;
}

bool FromUtf16Bytes(const std::vector<uint8_t>& bytes, QString* text) {
  if (bytes.size() % 2 != 0) return false;
  QString result;
  result.reserve(static_cast<qsizetype>(bytes.size() / 2));
  for (size_t i = 0; i < bytes.size(); i += 2)
    result.append(QChar(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8))));
  *text = result;
  return true;
}

// |bytes| up to the first NUL into |text|, copied in place: assigning from
// iterators builds a temporary string, which would be freed unwiped.
void AssignUpToNul(const std::vector<uint8_t>& bytes, std::string* text) {
  size_t length = 0;
  while (length < bytes.size() && bytes[length] != 0) ++length;
  platform::WipeString(text);
  text->resize(length);
  if (length > 0) std::memcpy(text->data(), bytes.data(), length);
}

// An XMPP account's password: the protected form, or the plain bytes (up to
// the first NUL) that older programs stored, which are protected at once so
// that the clear text leaves the database now rather than at the next save.
// A protected value that no longer decrypts is unreadable: it is never taken
// for plain text.
bool ReadAccountPassword(RegKey* key, std::string* password) {
  RegType type;
  std::vector<uint8_t> data;
  if (key->QueryValue("pass", &type, &data) != RegResult::kOk) return false;
  if (platform::IsProtectedData(data)) {
    std::vector<uint8_t> plain;
    if (!platform::UnprotectData(data, &plain)) return false;
    AssignUpToNul(plain, password);
    platform::WipeBytes(&plain);
    return true;
  }
  if (type != RegType::kBinary && type != RegType::kString) {
    platform::WipeBytes(&data);
    return false;
  }
  AssignUpToNul(data, password);
  platform::WipeBytes(&data);
  std::vector<uint8_t> secret(password->begin(), password->end());
  WriteProtected(key, "pass", secret);
  platform::WipeBytes(&secret);
  return true;
}

// A legacy account's password: the protected UTF-16 form, or a plain text
// value as older programs stored it, protected at once.
bool ReadLegacyPassword(RegKey* key, QString* password) {
  RegType type;
  std::vector<uint8_t> data;
  if (key->QueryValue("pass", &type, &data) != RegResult::kOk) return false;
  if (platform::IsProtectedData(data)) {
    std::vector<uint8_t> plain;
    const bool read = platform::UnprotectData(data, &plain) && FromUtf16Bytes(plain, password);
    platform::WipeBytes(&plain);
    return read;
  }
  platform::WipeBytes(&data);
  if (type != RegType::kString) return false;
  std::string text;
  if (key->QueryString("pass", &text) != RegResult::kOk) return false;
  *password = Utf8ToCString(text);
  platform::WipeString(&text);
  std::vector<uint8_t> secret = Utf16Bytes(*password);
  WriteProtected(key, "pass", secret);
  platform::WipeBytes(&secret);
  return true;
}

// The XMPP domain of an account stored without one: the text after the
// first "@" of the user name when that "@" is not its first character.
std::string DomainFromUser(const std::string& user) {
  size_t at = user.find('@');
  if (at != std::string::npos && at > 0) return user.substr(at + 1);
  return buzz::GetServiceNames().mail_domain;
}

// Opens |path| for reading; false (caller keeps its defaults) when absent.
bool OpenForRead(const std::string& path, RegKey* key) {
  return key->Open(RegRoot::kCurrentUser, path) == RegResult::kOk;
}

bool OpenForWrite(const std::string& path, RegKey* key) {
  return key->Create(RegRoot::kCurrentUser, path) == RegResult::kOk;
}

std::string BuddyMapPath(const QString& user, const char* map) {
  return Below(Utf8(user) + "\\" + map);
}

void GetSettingString(const char* subkey, const char* name, QString* value) {
  RegKey key;
  if (!OpenForRead(Below(subkey), &key)) return;
  std::string text;
  if (key.QueryString(name, &text) == RegResult::kOk) *value = Utf8ToCString(text);
}

void SetSettingString(const char* subkey, const char* name, const QString& value) {
  RegKey key;
  if (OpenForWrite(Below(subkey), &key)) key.SetString(name, Utf8(value));
}

void GetSettingSwitch(const char* subkey, const char* name, bool* on) {
  RegKey key;
  if (OpenForRead(Below(subkey), &key)) ReadSwitch(key, name, on);
}

void SetSettingSwitch(const char* subkey, const char* name, bool on) {
  RegKey key;
  if (OpenForWrite(Below(subkey), &key)) WriteSwitch(&key, name, on);
}

void GetSettingDword(const char* subkey, const char* name, uint32_t* value) {
  RegKey key;
  if (OpenForRead(Below(subkey), &key)) ReadDword(key, name, value);
}

void SetSettingDword(const char* subkey, const char* name, uint32_t value) {
  RegKey key;
  if (OpenForWrite(Below(subkey), &key)) key.SetDword(name, value);
}

}  // namespace

const QString& CRegistrySettings::RootKey() {
  static const QString root =
      QStringLiteral("Software\\") + kMakerWord + QStringLiteral("\\") + kMakerWord;
  return root;
}

QString CRegistrySettings::KeyBelowRoot(const QString& subkey) {
  return subkey.isEmpty() ? RootKey() : RootKey() + QStringLiteral("\\") + subkey;
}

void CRegistrySettings::SetDword(const QString& key, const QString& name, uint32_t value) {
  RegKey handle;
  if (OpenForWrite(Utf8(key), &handle)) handle.SetDword(Utf8(name), value);
}

RegResult CRegistrySettings::GetDword(const QString& key, const QString& name, uint32_t* value) {
  RegKey handle;
  RegResult opened = handle.Open(RegRoot::kCurrentUser, Utf8(key));
  if (opened != RegResult::kOk) return opened;
  ReadDword(handle, Utf8(name), value);
  return RegResult::kOk;
}

void CRegistrySettings::SetString(const QString& key, const QString& name, const QString& value) {
  RegKey handle;
  if (OpenForWrite(Utf8(key), &handle)) handle.SetString(Utf8(name), Utf8(value));
}

RegResult CRegistrySettings::GetString(const QString& key, const QString& name, QString* value) {
  RegKey handle;
  RegResult opened = handle.Open(RegRoot::kCurrentUser, Utf8(key));
  if (opened != RegResult::kOk) return opened;
  std::string text;
  if (handle.QueryString(Utf8(name), &text) == RegResult::kOk) *value = Utf8ToCString(text);
  return RegResult::kOk;
}

void CRegistrySettings::RewriteList(const QString& list_name, const QStringList& texts) {
  RegKey root;
  if (!OpenForWrite(RootPath(), &root)) return;
  std::string name = Utf8(list_name);
  RegResult deleted = root.DeleteKeyTree(name);
  if (deleted != RegResult::kOk && deleted != RegResult::kNotFound) return;
  RegKey list;
  if (list.Create(root, name) != RegResult::kOk) return;
  for (const QString& text : texts) list.SetValue(Utf8(text), RegType::kNone, {});
}

void CRegistrySettings::ReadList(const QString& key, QStringList* texts) {
  RegKey list;
  if (!OpenForRead(Utf8(key), &list)) return;
  std::string name;
  for (uint32_t index = 0; list.EnumValue(index, &name) == RegResult::kOk; ++index)
    texts->append(Utf8ToCString(name));
}

void CRegistrySettings::Flush() {
  RegKey root;
  if (OpenForRead(RootPath(), &root)) root.Flush();
}

void CRegistrySettings::DeleteAll() {
  RegKey maker;
  if (maker.Open(RegRoot::kCurrentUser, std::string("Software\\") + kMakerWord) != RegResult::kOk)
    return;
  maker.DeleteKeyTree(kMakerWord);
}

void CRegistrySettings::LoadAccounts(
    std::vector<std::unique_ptr<buzz::XmppClientSettings>>* accounts) {
  uint32_t count = 0;
  {
    RegKey root;
    if (!OpenForRead(RootPath(), &root)) return;
    ReadDword(root, kAccountsNum, &count);
  }
  for (uint32_t n = 0; n < count; ++n) {
    RegKey key;
    if (!OpenForRead(AccountPath(kAccountsKey, n), &key)) return;
    StoredAccount stored;
    const uint32_t present = ReadFields(key, kAccountFields, &stored);
    if (!(present & (1u << kAccountUser))) return;
    std::string password;
    if (!ReadAccountPassword(&key, &password)) return;
    if (!(present & (1u << kAccountHost))) stored.host = DomainFromUser(stored.user);
    if (!(present & (1u << kAccountServer))) stored.server = buzz::GetServiceNames().xmpp_hosts[0];

    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user(stored.user);
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl(password)));
    platform::WipeString(&password);
    settings->set_host(stored.host);
    settings->set_use_tls(stored.use_tls);
    settings->set_ignore_bad_cert(stored.ignore_bad_cert);
    // The name is resolved when the account connects, never while loading.
    settings->set_server(
        talk_base::SocketAddress(stored.server, static_cast<int>(stored.port), false));
    accounts->push_back(std::move(settings));
  }
}

void CRegistrySettings::SaveAccounts(
    const std::vector<std::unique_ptr<buzz::XmppClientSettings>>& accounts) {
  RegKey root;
  if (!OpenForWrite(RootPath(), &root)) return;
  root.SetDword(kAccountsNum, static_cast<uint32_t>(accounts.size()));
  // A longer list saved earlier must leave nothing behind.
  root.DeleteKeyTree(kAccountsKey);
  for (size_t n = 0; n < accounts.size(); ++n) {
    const buzz::XmppClientSettings& settings = *accounts[n];
    RegKey key;
    if (!OpenForWrite(AccountPath(kAccountsKey, n), &key)) continue;
    StoredAccount stored;
    stored.user = settings.user();
    stored.host = settings.host();
    stored.server = settings.server().hostname();
    stored.port = settings.server().GetPort();
    stored.use_tls = settings.use_tls();
    stored.ignore_bad_cert = settings.ignore_bad_cert();
    WriteFields(&key, kAccountFields, stored, [&settings](RegKey* target) {
      std::string password = settings.pass().CopyToString();
      std::vector<uint8_t> secret(password.begin(), password.end());
      platform::WipeString(&password);
      WriteProtected(target, "pass", secret);
      platform::WipeBytes(&secret);
    });
  }
}

void CRegistrySettings::LoadLegacyAccount(LegacyAccountInfoStrt* record) {
  RegKey key;
  if (!OpenForRead(AccountPath(kLegacyKey, static_cast<size_t>(record->index)), &key)) return;
  // All or nothing: without a user name and a readable password the
  // record keeps what it had.
  LegacyAccountInfoStrt stored = *record;
  stored.disable = false;
  const uint32_t present = ReadFields(key, kLegacyFields, &stored);
  if (!(present & (1u << kLegacyUser))) return;
  if (!ReadLegacyPassword(&key, &stored.pass)) return;
  *record = stored;
}

void CRegistrySettings::SaveLegacyAccount(const LegacyAccountInfoStrt& record) {
  if (record.index < 0) return;
  RegKey key;
  if (!OpenForWrite(AccountPath(kLegacyKey, static_cast<size_t>(record.index)), &key)) return;
  WriteFields(&key, kLegacyFields, record, [&record](RegKey* target) {
    std::vector<uint8_t> secret = Utf16Bytes(record.pass);
    WriteProtected(target, "pass", secret);
    platform::WipeBytes(&secret);
  });
}

bool CRegistrySettings::GetCallDisabled() {
  bool disabled = false;
  GetSettingSwitch("call", "callbool", &disabled);
  return disabled;
}

void CRegistrySettings::SetCallDisabled(bool disabled) {
  SetSettingSwitch("call", "callbool", disabled);
}

bool CRegistrySettings::GetFileTransferDisabled() {
  bool disabled = false;
  GetSettingSwitch("filetrans", "filebool", &disabled);
  return disabled;
}

void CRegistrySettings::SetFileTransferDisabled(bool disabled) {
  SetSettingSwitch("filetrans", "filebool", disabled);
}

void CRegistrySettings::GetDefaultStatus(QString* text, int32_t* show) {
  RegKey key;
  if (!OpenForRead(Below(kPreferencesKey), &key)) return;
  DefaultStatusRecord stored{*text, *show};
  ReadFields(key, kDefaultStatusFields, &stored);
  *text = stored.text;
  *show = stored.show;
}

void CRegistrySettings::SetDefaultStatus(const QString& text, int32_t show) {
  RegKey key;
  if (!OpenForWrite(Below(kPreferencesKey), &key)) return;
  WriteFields(&key, kDefaultStatusFields, DefaultStatusRecord{text, show});
}

void CRegistrySettings::GetGlobalFileSharePath(QString* path) {
  GetSettingString(kPreferencesKey, "globalfilesharepath", path);
}

void CRegistrySettings::SetGlobalFileSharePath(const QString& path) {
  SetSettingString(kPreferencesKey, "globalfilesharepath", path);
}

void CRegistrySettings::GetReceivedFilesPath(QString* path) {
  GetSettingString("recfile", "filepath", path);
}

void CRegistrySettings::SetReceivedFilesPath(const QString& path) {
  SetSettingString("recfile", "filepath", path);
}

void CRegistrySettings::GetShowTimeStamp(bool* on) {
  GetSettingSwitch(kPreferencesKey, "show time stamp", on);
}

void CRegistrySettings::SetShowTimeStamp(bool on) {
  SetSettingSwitch(kPreferencesKey, "show time stamp", on);
}

void CRegistrySettings::GetYourSaysBackgroundColor(uint32_t* color) {
  GetSettingDword(kPreferencesKey, "Your says background color", color);
}

void CRegistrySettings::SetYourSaysBackgroundColor(uint32_t color) {
  SetSettingDword(kPreferencesKey, "Your says background color", color);
}

void CRegistrySettings::GetMySaysBackgroundColor(uint32_t* color) {
  GetSettingDword(kPreferencesKey, "My says background color", color);
}

void CRegistrySettings::SetMySaysBackgroundColor(uint32_t color) {
  SetSettingDword(kPreferencesKey, "My says background color", color);
}

void CRegistrySettings::GetBuddyTextColor(uint32_t* color) {
  GetSettingDword(kPreferencesKey, "Buddy Text Color", color);
}

void CRegistrySettings::SetBuddyTextColor(uint32_t color) {
  SetSettingDword(kPreferencesKey, "Buddy Text Color", color);
}

void CRegistrySettings::GetSelectColor(uint32_t* color) {
  GetSettingDword(kPreferencesKey, "Select Color", color);
}

void CRegistrySettings::SetSelectColor(uint32_t color) {
  SetSettingDword(kPreferencesKey, "Select Color", color);
}

void CRegistrySettings::GetSelectFont(int32_t* font_index) {
  RegKey key;
  if (OpenForRead(Below(kPreferencesKey), &key)) ReadInt(key, "Select Font", font_index);
}

void CRegistrySettings::SetSelectFont(int32_t font_index) {
  SetSettingDword(kPreferencesKey, "Select Font", static_cast<uint32_t>(font_index));
}

void CRegistrySettings::GetShowSender(bool* on) {
  GetSettingSwitch(kPreferencesKey, "Show sender", on);
}

void CRegistrySettings::SetShowSender(bool on) {
  SetSettingSwitch(kPreferencesKey, "Show sender", on);
}

void CRegistrySettings::GetMultipleTabs(bool* on) {
  GetSettingSwitch(kPreferencesKey, "multipletab", on);
}

void CRegistrySettings::SetMultipleTabs(bool on) {
  SetSettingSwitch(kPreferencesKey, "multipletab", on);
}

void CRegistrySettings::GetCompactBuddyList(bool* on) {
  GetSettingSwitch(kPreferencesKey, "compactbuddylist", on);
}

void CRegistrySettings::SetCompactBuddyList(bool on) {
  SetSettingSwitch(kPreferencesKey, "compactbuddylist", on);
}

void CRegistrySettings::GetNickname(QString* nickname) {
  GetSettingString(kPreferencesKey, "nickname", nickname);
}

void CRegistrySettings::SetNickname(const QString& nickname) {
  SetSettingString(kPreferencesKey, "nickname", nickname);
}

void CRegistrySettings::GetServiceAddress(QString* address) {
  GetSettingString(kPreferencesKey, "serviceaddress", address);
}

void CRegistrySettings::GetJingleServerNames(JingleServerNames* names) {
  const std::pair<const char*, std::string*> values[] = {
      {"stunserver", &names->maker_stun_host},
      {"relayserver", &names->maker_relay_host},
      {"servicestunserver", &names->service_stun_host},
      {"servicerelayserver", &names->service_relay_host}};
  for (const auto& [name, host] : values) {
    QString text;
    GetSettingString(kPreferencesKey, name, &text);
    if (!text.isEmpty()) *host = text.toStdString();
  }
}

void CRegistrySettings::SetServiceAddress(const QString& address) {
  SetSettingString(kPreferencesKey, "serviceaddress", address);
}

void CRegistrySettings::GetShowOnline(bool* on) {
  GetSettingSwitch(kPreferencesKey, "showonline", on);
}

void CRegistrySettings::SetShowOnline(bool on) {
  SetSettingSwitch(kPreferencesKey, "showonline", on);
}

void CRegistrySettings::GetAutoStart(AutoStartRecord* record) {
  RegKey key;
  if (OpenForRead(Below(kAutoStartKey), &key)) ReadFields(key, kAutoStartFields, record);
}

void CRegistrySettings::SetAutoStart(const AutoStartRecord& record) {
  RegKey key;
  if (OpenForWrite(Below(kAutoStartKey), &key)) WriteFields(&key, kAutoStartFields, record);
}

void CRegistrySettings::GetAlertPreferences(AlertRecord* record) {
  RegKey key;
  if (OpenForRead(Below(kPreferencesKey), &key)) ReadFields(key, kAlertFields, record);
}

void CRegistrySettings::SetAlertPreferences(const AlertRecord& record) {
  RegKey key;
  if (OpenForWrite(Below(kPreferencesKey), &key)) WriteFields(&key, kAlertFields, record);
}

void CRegistrySettings::SetInstallDir(const QString& path) {
  SetSettingString("installdir", "path", path);
}

void CRegistrySettings::GetSharedFolder(const QString& user, const buzz::Jid& roster_jid,
                                        QString* folder) {
  RegKey key;
  if (!OpenForRead(BuddyMapPath(user, "sharedfolder"), &key)) return;
  std::string text;
  if (key.QueryString(roster_jid.ToString(), &text) == RegResult::kOk)
    *folder = Utf8ToCString(text);
}

void CRegistrySettings::SetSharedFolder(const QString& user, const buzz::Jid& roster_jid,
                                        const QString& folder) {
  RegKey key;
  if (OpenForWrite(BuddyMapPath(user, "sharedfolder"), &key))
    key.SetString(roster_jid.ToString(), Utf8(folder));
}

void CRegistrySettings::GetBuddyRename(const QString& user, const buzz::Jid& jid, QString* name) {
  RegKey key;
  if (!OpenForRead(BuddyMapPath(user, "rename"), &key)) return;
  std::string text;
  if (key.QueryString(jid.ToBare().ToString(), &text) == RegResult::kOk)
    *name = Utf8ToCString(text);
}

void CRegistrySettings::SetBuddyRename(const QString& user, const buzz::Jid& jid,
                                       const QString& name) {
  RegKey key;
  if (OpenForWrite(BuddyMapPath(user, "rename"), &key))
    key.SetString(jid.ToBare().ToString(), Utf8(name));
}

void CRegistrySettings::GetCustomStatusBusyList(QStringList* texts) {
  ReadList(KeyBelowRoot(QStringLiteral("customstatusbusy")), texts);
}

void CRegistrySettings::SetCustomStatusBusyList(const QStringList& texts) {
  RewriteList(QStringLiteral("customstatusbusy"), texts);
}

void CRegistrySettings::GetCustomStatusOnlineList(QStringList* texts) {
  ReadList(KeyBelowRoot(QStringLiteral("customstatusonline")), texts);
}

void CRegistrySettings::SetCustomStatusOnlineList(const QStringList& texts) {
  RewriteList(QStringLiteral("customstatusonline"), texts);
}

void CRegistrySettings::GetPredefinedMessages(QStringList* texts) {
  ReadList(KeyBelowRoot(QStringLiteral("pdms")), texts);
}

void CRegistrySettings::SetPredefinedMessages(const QStringList& texts) {
  RewriteList(QStringLiteral("pdms"), texts);
}
