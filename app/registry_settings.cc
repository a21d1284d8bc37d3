// Registry settings over the platform registry: every key is opened for one
// operation and closed again.
#include "app/registry_settings.h"

#include <algorithm>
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

// Accounts are numbered from 0 without padding: the list "accounts" and index 2 give the root path
// followed by \accounts\2. Loading and saving must number alike, so both build the path here.
std::string AccountPath(const char* list, size_t index) {
  return Below(std::string(list) + "\\" + std::to_string(index));
}

// The stored text of a narrow-text value: its bytes up to the first NUL.
bool ReadNarrowText(const RegKey& key, std::string_view name, std::string* text) {
  RegType type;
  std::vector<uint8_t> data;
  if (key.QueryValue(name, &type, &data) != RegResult::kOk || type != RegType::kBinary)
    return false;
  // Bytes after the NUL are dropped: 61 62 00 63 reads as "ab". Without a NUL the whole value is
  // the text, and an empty value gives an empty text that still counts as present.
  size_t length = 0;
  while (length < data.size() && data[length] != 0) ++length;
  text->assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
  return true;
}

using SaveResult = CRegistrySettings::SaveResult;

// Keeps the first failure of a save: its code, the file and the reason.
bool Note(SaveResult* outcome, RegResult result) {
  if (result == RegResult::kOk) return true;
  // Later failures still return false, so a caller can stop, but they leave the first code and
  // reason in place.
  if (outcome->ok()) {
    outcome->code = result;
    outcome->file = QString::fromStdString(platform::RegistryPath());
    switch (result) {
      case RegResult::kInvalidParameter:
        outcome->reason =
            QStringLiteral("it cannot hold a name or value this long or of this kind");
        break;
      case RegResult::kKeyDeleted:
        outcome->reason = QStringLiteral("the settings were deleted meanwhile");
        break;
      default:
        outcome->reason = QString::fromStdString(platform::LastRegistryFailure());
        break;
    }
  }
  return false;
}

// The NUL makes even an empty text one byte long and ends the text for ReadNarrowText; a NUL
// inside |text| would cut it short when read back.
void WriteNarrowText(RegKey* key, std::string_view name, const std::string& text,
                     SaveResult* outcome) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  Note(outcome, key->SetBinary(name, data));
}

// This and the next two readers leave the target alone when QueryDword fails, so the caller sets
// its default before the call.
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

void WriteSwitch(RegKey* key, std::string_view name, bool on, SaveResult* outcome) {
  Note(outcome, key->SetDword(name, on ? 1 : 0));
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
  // The visitor is instantiated once per alternative, and if constexpr drops the branches that do
  // not fit; without it record->*member would not compile for Secret, which is no member pointer.
  return std::visit(
      [&](auto member) -> bool {
        using Member = decltype(member);
        uint32_t stored = 0;
        // A password row reports itself absent, so its bit is never set; the loaders call
        // ReadAccountPassword or ReadLegacyPassword instead.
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
    // The bit is the row's position in the table. With only user and host stored in an account
    // key, rows 0 and 2 answer and the result is 1 + 4 = 5.
    if (ReadField(key, fields[n], record)) present |= 1u << n;
  }
  return present;
}

// Writes every field in table order; |write_secret| writes the password
// where the table places it.
template <class Record, size_t N>
void WriteFields(RegKey* key, const Field<Record> (&fields)[N], const Record& record,
                 SaveResult* outcome,
                 const std::function<void(RegKey*, SaveResult*)>& write_secret = nullptr) {
  // A failed row does not stop the rest: the other values are still written, and the outcome keeps
  // the first failure for Save to act on.
  for (const Field<Record>& field : fields) {
    std::visit(
        [&](auto member) {
          using Member = decltype(member);
          if constexpr (std::is_same_v<Member, Secret>) {
            if (write_secret) write_secret(key, outcome);
          } else if constexpr (std::is_same_v<Member, bool Record::*>) {
            WriteSwitch(key, field.name, record.*member, outcome);
          } else if constexpr (std::is_same_v<Member, int32_t Record::*>) {
            Note(outcome, key->SetDword(field.name, static_cast<uint32_t>(record.*member)));
          } else if constexpr (std::is_same_v<Member, uint32_t Record::*>) {
            Note(outcome, key->SetDword(field.name, record.*member));
          } else if constexpr (std::is_same_v<Member, std::string Record::*>) {
            if (field.narrow) {
              WriteNarrowText(key, field.name, record.*member, outcome);
            } else {
              Note(outcome, key->SetString(field.name, record.*member));
            }
          } else {
            Note(outcome, key->SetString(field.name, Utf8(record.*member)));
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
  // These defaults hold for values missing from the key. Host and server have none here:
  // LoadAccounts derives them from the user name and the service names.
  uint32_t port = kDefaultPort;
  bool use_tls = true;
  bool ignore_bad_cert = false;
};

// Positions of rows in kAccountFields, used to test the bits ReadFields returns. A row inserted or
// moved in the table must be moved here too, or LoadAccounts would test the wrong value's
// presence.
enum AccountField : size_t { kAccountUser, kAccountPass, kAccountHost, kAccountServer };
// The names are the stored format, so renaming one loses the saved value. The three narrow rows
// are read from binary values; the same text stored as a string value counts as missing.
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
// cannot be made or is damaged) nothing is written rather than the secret
// in the clear.
void WriteProtected(RegKey* key, std::string_view name, const std::vector<uint8_t>& secret,
                    SaveResult* outcome) {
  std::vector<uint8_t> blob;
  if (!platform::ProtectData(secret, &blob)) {
    if (outcome->ok()) {
      // Any code but kInvalidParameter makes Save hold the write for a later try, which suits a
      // key file that may become usable again.
      outcome->code = RegResult::kAccessDenied;
      outcome->file = QString::fromStdString(platform::DataProtectionKeyPath());
      outcome->reason = QStringLiteral("the key that protects stored passwords is unusable: %1")
                            .arg(QString::fromStdString(platform::LastDataProtectionFailure()));
    }
    return;
  }
  Note(outcome, key->SetBinary(name, blob));
}

// Two bytes per UTF-16 unit, low byte first and no terminator: the euro sign U+20AC becomes AC 20.
// A character outside the basic plane is two units and takes four bytes.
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
  // An odd count cannot be whole units. |text| is then left as it was, since the result is built
  // aside and assigned last.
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
  // Wiped before the resize, which may move the text to a larger buffer and free the old one with
  // its previous content.
  platform::WipeString(text);
  text->resize(length);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (length > 0) std::memcpy(text->data(), bytes.data(), length);
}

// An XMPP account's password: the protected form, or the plain bytes (up to
// the first NUL) that older programs stored, which are protected at once so
// that the clear text leaves the database now rather than at the next save.
// A protected value that no longer decrypts is unreadable: it is never taken
// for plain text.
enum class StoredPassword {
  kRead,
  kMissing,     // no value, or one of another type
  kUnreadable,  // protected, but the key cannot open it
};

// The key is not const because a plain password is written back through it in protected form.
// |password| changes only when the result is kRead.
StoredPassword ReadAccountPassword(RegKey* key, std::string* password) {
  RegType type;
  std::vector<uint8_t> data;
  if (key->QueryValue("pass", &type, &data) != RegResult::kOk) return StoredPassword::kMissing;
  // Asked before the type is looked at: WriteProtected also stores a binary value, so the type
  // alone cannot tell the protected form from plain bytes.
  if (platform::IsProtectedData(data)) {
    std::vector<uint8_t> plain;
    if (!platform::UnprotectData(data, &plain)) return StoredPassword::kUnreadable;
    AssignUpToNul(plain, password);
    platform::WipeBytes(&plain);
    return StoredPassword::kRead;
  }
  if (type != RegType::kBinary && type != RegType::kString) {
    platform::WipeBytes(&data);
    return StoredPassword::kMissing;
  }
  AssignUpToNul(data, password);
  platform::WipeBytes(&data);
  // Taken from |password|, as |data| is already wiped, and so without the NUL: a plain value of
  // four bytes, abc and a NUL, is protected as three.
  std::vector<uint8_t> secret(password->begin(), password->end());
  // The plain form stays where it cannot be protected; the next save tries again.
  SaveResult ignored;
  WriteProtected(key, "pass", secret, &ignored);
  platform::WipeBytes(&secret);
  return StoredPassword::kRead;
}

// A legacy account's password: the protected UTF-16 form, or a plain text
// value as older programs stored it, protected at once.
StoredPassword ReadLegacyPassword(RegKey* key, QString* password) {
  RegType type;
  std::vector<uint8_t> data;
  if (key->QueryValue("pass", &type, &data) != RegResult::kOk) return StoredPassword::kMissing;
  if (platform::IsProtectedData(data)) {
    std::vector<uint8_t> plain;
    if (!platform::UnprotectData(data, &plain)) return StoredPassword::kUnreadable;
    // An odd byte count is reported as missing, not unreadable, so LoadLegacyAccount then leaves
    // the whole record unchanged.
    const bool read = FromUtf16Bytes(plain, password);
    platform::WipeBytes(&plain);
    return read ? StoredPassword::kRead : StoredPassword::kMissing;
  }
  platform::WipeBytes(&data);
  if (type != RegType::kString) return StoredPassword::kMissing;
  std::string text;
  if (key->QueryString("pass", &text) != RegResult::kOk) return StoredPassword::kMissing;
  *password = Utf8ToCString(text);
  platform::WipeString(&text);
  std::vector<uint8_t> secret = Utf16Bytes(*password);
  SaveResult ignored;
  // The same name is used, so the protected value takes the place of the plain text. If that
  // fails, the plain text stays and the password is still returned.
  WriteProtected(key, "pass", secret, &ignored);
  platform::WipeBytes(&secret);
  return StoredPassword::kRead;
}

// The XMPP domain of an account stored without one: the text after the
// first "@" of the user name when that "@" is not its first character.
std::string DomainFromUser(const std::string& user) {
  size_t at = user.find('@');
  // Everything after that first "@" counts: a@b@c gives b@c, and a@ gives an empty domain. A user
  // name without "@", or starting with one, gets the service's mail domain.
  if (at != std::string::npos && at > 0) return user.substr(at + 1);
  return buzz::GetServiceNames().mail_domain;
}

// Opens |path| for reading; false (caller keeps its defaults) when absent.
bool OpenForRead(const std::string& path, RegKey* key) {
  return key->Open(RegRoot::kCurrentUser, path) == RegResult::kOk;
}

bool OpenForWrite(const std::string& path, RegKey* key, SaveResult* outcome) {
  return Note(outcome, key->Create(RegRoot::kCurrentUser, path));
}

std::string BuddyMapPath(const QString& user, const char* map) {
  return Below(Utf8(user) + "\\" + map);
}

// |value| keeps what the caller put in it when the key or the value is missing; the next two
// helpers follow the same rule.
void GetSettingString(const char* subkey, const char* name, QString* value) {
  RegKey key;
  if (!OpenForRead(Below(subkey), &key)) return;
  std::string text;
  if (key.QueryString(name, &text) == RegResult::kOk) *value = Utf8ToCString(text);
}

void GetSettingSwitch(const char* subkey, const char* name, bool* on) {
  RegKey key;
  if (OpenForRead(Below(subkey), &key)) ReadSwitch(key, name, on);
}

void GetSettingDword(const char* subkey, const char* name, uint32_t* value) {
  RegKey key;
  if (OpenForRead(Below(subkey), &key)) ReadDword(key, name, value);
}

// Writes one value of type |type| at |path|.
void WriteValue(const std::string& path, const std::string& name, RegType type,
                const std::vector<uint8_t>& data, SaveResult* outcome) {
  RegKey key;
  if (OpenForWrite(path, &key, outcome)) Note(outcome, key.SetValue(name, type, data));
}

// A save of every field of |record| into |subkey|.
template <class Record, size_t N>
CRegistrySettings::Write RecordWriter(const char* subkey, const Field<Record> (&fields)[N],
                                      Record record) {
  // The write may wait in pending_ long after this call. |record| is therefore copied, while
  // |fields| is held by reference and |subkey| as a bare pointer: pass only tables and names that
  // live as long as the program.
  return [subkey, &fields, record](SaveResult* outcome) {
    RegKey key;
    if (OpenForWrite(Below(subkey), &key, outcome)) WriteFields(&key, fields, record, outcome);
  };
}

std::vector<uint8_t> TextBytes(const QString& text) {
  const std::string utf8 = Utf8(text);
  std::vector<uint8_t> bytes(utf8.begin(), utf8.end());
  bytes.push_back(0);
  return bytes;
}

// A registry number is stored low byte first: 258 becomes 02 01 00 00. The shifts give that order
// whatever the machine's own byte order is.
std::vector<uint8_t> DwordBytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

}  // namespace

const QString& CRegistrySettings::RootKey() {
  // The maker word names two levels, one key inside the other; DeleteAll relies on this when it
  // opens the outer one to delete the inner.
  static const QString root =
      QStringLiteral("Software\\") + kMakerWord + QStringLiteral("\\") + kMakerWord;
  return root;
}

QString CRegistrySettings::KeyBelowRoot(const QString& subkey) {
  return subkey.isEmpty() ? RootKey() : RootKey() + QStringLiteral("\\") + subkey;
}

// |key| is a full path under the current user, as KeyBelowRoot returns it, not a name below the
// root.
CRegistrySettings::SaveResult CRegistrySettings::SetDword(const QString& key, const QString& name,
                                                          uint32_t value) {
  return SaveValue(Utf8(key), Utf8(name), RegType::kDword, DwordBytes(value));
}

RegResult CRegistrySettings::GetDword(const QString& key, const QString& name, uint32_t* value) {
  RegKey handle;
  RegResult opened = handle.Open(RegRoot::kCurrentUser, Utf8(key));
  if (opened != RegResult::kOk) return opened;
  // A missing value is not an error: the result is still kOk and |value| keeps the caller's
  // default. The result tells only whether the key could be opened.
  ReadDword(handle, Utf8(name), value);
  return RegResult::kOk;
}

CRegistrySettings::SaveResult CRegistrySettings::SetString(const QString& key, const QString& name,
                                                           const QString& value) {
  return SaveValue(Utf8(key), Utf8(name), RegType::kString, TextBytes(value));
}

RegResult CRegistrySettings::GetString(const QString& key, const QString& name, QString* value) {
  RegKey handle;
  RegResult opened = handle.Open(RegRoot::kCurrentUser, Utf8(key));
  if (opened != RegResult::kOk) return opened;
  std::string text;
  if (handle.QueryString(Utf8(name), &text) == RegResult::kOk) *value = Utf8ToCString(text);
  return RegResult::kOk;
}

CRegistrySettings::SaveResult CRegistrySettings::RewriteList(const QString& list_name,
                                                             const QStringList& texts) {
  const std::string name = Utf8(list_name);
  // The whole list is one save named by its path, so a newer list replaces one that still waits.
  // Name and texts are copied into the write, which may run again after the caller's list is gone.
  return Save(Below(name), [name, texts](SaveResult* outcome) {
    RegKey root;
    if (!OpenForWrite(RootPath(), &root, outcome)) return;
    RegResult deleted = root.DeleteKeyTree(name);
    // No old list is normal on a first save. After any other failure nothing is added, since new
    // texts beside old ones would read back as a mixed list.
    if (deleted != RegResult::kNotFound && !Note(outcome, deleted)) return;
    RegKey list;
    if (!Note(outcome, list.Create(root, name))) return;
    // Each text is the name of a value without data, so a text that occurs twice is kept once. One
    // that is refused is noted and the others are still tried.
    for (const QString& text : texts) Note(outcome, list.SetValue(Utf8(text), RegType::kNone, {}));
  });
}

void CRegistrySettings::ReadList(const QString& key, QStringList* texts) {
  RegKey list;
  if (!OpenForRead(Utf8(key), &list)) return;
  std::string name;
  // Appends to what |texts| holds and does not clear it. The first result other than kOk ends the
  // list, normally because the index has passed the last value.
  for (uint32_t index = 0; list.EnumValue(index, &name) == RegResult::kOk; ++index)
    texts->append(Utf8ToCString(name));
}

CRegistrySettings::SaveResult CRegistrySettings::Flush() {
  // A unique_lock, because the mutex has to be released before Tell, which locks it again; locking
  // a std::mutex twice on one thread is undefined.
  std::unique_lock<std::mutex> lock(mutex_);
  SaveResult outcome = RetryPending();
  RegKey root;
  // A root that does not open is skipped without a failure. Note keeps a failure already found by
  // RetryPending.
  if (OpenForRead(RootPath(), &root)) Note(&outcome, root.Flush());
  lock.unlock();
  Tell(outcome);
  return outcome;
}

CRegistrySettings::SaveResult CRegistrySettings::DeleteAll() {
  {
    // What waited to be saved belongs to the settings the user deletes.
    std::lock_guard<std::mutex> lock(mutex_);
    // If left, a held write that failed again in the retry below would stay in the list and could
    // bring an old setting back after the deletion.
    pending_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(maps_mutex_);
    // The maps are cached copies; left in place they would go on answering with deleted names and
    // folders. The two mutexes are taken one after the other, not nested, so no lock order arises.
    buddy_maps_.clear();
  }
  // "*" is no path, so it replaces no other save; a deletion that fails waits under this name like
  // any other write.
  return Save("*", [](SaveResult* outcome) {
    RegKey maker;
    if (maker.Open(RegRoot::kCurrentUser, std::string("Software\\") + kMakerWord) != RegResult::kOk)
      return;
    RegResult deleted = maker.DeleteKeyTree(kMakerWord);
    if (deleted != RegResult::kNotFound) Note(outcome, deleted);
  });
}

CRegistrySettings::SaveResult CRegistrySettings::Save(std::string what, Write write) {
  // Held across all the writes, so saves from different threads do not mix. |write| must therefore
  // not call Save or another method that takes mutex_, or it would lock itself out.
  std::unique_lock<std::mutex> lock(mutex_);
  // A newer save of the same thing replaces the one still waiting.
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [&what](const Pending& held) { return held.what == what; }),
                 pending_.end());
  // After the erase, or an outdated value of the same thing would be written once more; before the
  // new write, so that older changes get their turn first.
  SaveResult waiting = RetryPending();
  SaveResult outcome;
  write(&outcome);
  // What the file cannot hold will not fit later either.
  const bool may_fit_later = outcome.code != RegResult::kInvalidParameter;
  // |what| and |write| are moved away here and must not be used further down. A write that fails
  // with kInvalidParameter is reported once and dropped.
  if (!outcome.ok() && may_fit_later) pending_.push_back({std::move(what), std::move(write)});
  // Saved only when nothing that waited still fails.
  if (outcome.ok()) outcome = waiting;
  // The outcome may now be that of another save: when the nickname is written but the call switch
  // still waits, the caller of SetNickname gets the call switch's failure. The lock goes first
  // because Tell takes it again.
  lock.unlock();
  Tell(outcome);
  return outcome;
}

// The caller holds mutex_. Each waiting write is tried once, oldest first; the ones that fail
// again stay in the same order, and the first failure is returned.
CRegistrySettings::SaveResult CRegistrySettings::RetryPending() {
  SaveResult first_failure;
  std::vector<Pending> still;
  for (Pending& held : pending_) {
    SaveResult outcome;
    held.write(&outcome);
    if (outcome.ok()) continue;
    if (first_failure.ok()) first_failure = outcome;
    still.push_back(std::move(held));
  }
  pending_ = std::move(still);
  return first_failure;
}

CRegistrySettings::SaveResult CRegistrySettings::SaveValue(const std::string& path,
                                                           const std::string& name, RegType type,
                                                           std::vector<uint8_t> data) {
  // Path and name together identify the save, so each value waits on its own: a second colour
  // chosen while the first still waits replaces it and leaves other waiting preferences alone.
  return Save(path + "\\" + name, [path, name, type, data = std::move(data)](SaveResult* outcome) {
    WriteValue(path, name, type, data, outcome);
  });
}

void CRegistrySettings::SetSaveObserver(std::function<void(const SaveResult&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

bool CRegistrySettings::HasUnsavedChanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !pending_.empty();
}

void CRegistrySettings::Tell(const SaveResult& outcome) {
  // Must be called without mutex_. The observer is copied under the lock and run outside it, so it
  // may itself call HasUnsavedChanges or SetSaveObserver without a deadlock. It hears of successes
  // too.
  std::function<void(const SaveResult&)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(outcome);
}

std::vector<std::string> CRegistrySettings::TakeUnreadablePasswords() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(unreadable_passwords_, {});
}

void CRegistrySettings::LoadAccounts(
    std::vector<std::unique_ptr<buzz::XmppClientSettings>>* accounts) {
  uint32_t count = 0;
  {
    RegKey root;
    if (!OpenForRead(RootPath(), &root)) return;
    // With no stored number |count| stays 0 and no account is loaded, whatever keys exist.
    ReadDword(root, kAccountsNum, &count);
  }
  for (uint32_t n = 0; n < count; ++n) {
    RegKey key;
    // The first gap ends the load and keeps the accounts before it: with a count of 3 and key 1
    // missing, only account 0 is added.
    if (!OpenForRead(AccountPath(kAccountsKey, n), &key)) return;
    StoredAccount stored;
    const uint32_t present = ReadFields(key, kAccountFields, &stored);
    if (!(present & (1u << kAccountUser))) return;
    std::string password;
    switch (ReadAccountPassword(&key, &password)) {
      case StoredPassword::kRead:
        break;
      case StoredPassword::kMissing:
        return;
      case StoredPassword::kUnreadable: {
        // The account stays, without its password: the user is told and
        // enters it again rather than losing the whole account.
        std::lock_guard<std::mutex> lock(mutex_);
        // |password| stays empty here, and the rest of the account is built as usual.
        // TakeUnreadablePasswords hands the name on.
        unreadable_passwords_.push_back(stored.user);
        break;
      }
    }
    // Presence decides, not content: a host stored as an empty text stays empty, while a missing
    // one is derived from the user name.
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

CRegistrySettings::SaveResult CRegistrySettings::SaveAccounts(
    const std::vector<std::unique_ptr<buzz::XmppClientSettings>>& accounts) {
  // A copy, so that a save that fails can be made again later.
  auto copies = std::make_shared<std::vector<buzz::XmppClientSettings>>();
  for (const auto& account : accounts) copies->push_back(*account);
  // Copies of the write share one list through the pointer, so the passwords in it are not
  // duplicated with each copy. The accounts key names the save, so a newer list replaces a waiting
  // one.
  return Save(Below(kAccountsKey),
              [copies](SaveResult* outcome) { WriteAccounts(*copies, outcome); });
}

void CRegistrySettings::WriteAccounts(const std::vector<buzz::XmppClientSettings>& accounts,
                                      SaveResult* outcome) {
  RegKey root;
  if (!OpenForWrite(RootPath(), &root, outcome)) return;
  Note(outcome, root.SetDword(kAccountsNum, static_cast<uint32_t>(accounts.size())));
  // A longer list saved earlier must leave nothing behind.
  RegResult deleted = root.DeleteKeyTree(kAccountsKey);
  // Unlike RewriteList this goes on after a failed deletion: the keys are overwritten by number,
  // and the count already limits what LoadAccounts reads.
  if (deleted != RegResult::kNotFound) Note(outcome, deleted);
  for (size_t n = 0; n < accounts.size(); ++n) {
    const buzz::XmppClientSettings& settings = accounts[n];
    RegKey key;
    if (!OpenForWrite(AccountPath(kAccountsKey, n), &key, outcome)) continue;
    StoredAccount stored;
    stored.user = settings.user();
    stored.host = settings.host();
    stored.server = settings.server().hostname();
    stored.port = settings.server().GetPort();
    stored.use_tls = settings.use_tls();
    stored.ignore_bad_cert = settings.ignore_bad_cert();
    // WriteFields calls the lambda at the table's "pass" row. The clear copies are made only
    // there, and each is wiped as soon as the next step has what it needs.
    WriteFields(&key, kAccountFields, stored, outcome,
                [&settings](RegKey* target, SaveResult* result) {
                  std::string password = settings.pass().CopyToString();
                  std::vector<uint8_t> secret(password.begin(), password.end());
                  platform::WipeString(&password);
                  WriteProtected(target, "pass", secret, result);
                  platform::WipeBytes(&secret);
                });
  }
}

void CRegistrySettings::LoadLegacyAccount(LegacyAccountInfoStrt* record) {
  RegKey key;
  // SaveLegacyAccount refuses a negative index, and here the cast turns it into a huge number
  // whose key does not exist, so the record stays as it was.
  if (!OpenForRead(AccountPath(kLegacyKey, static_cast<size_t>(record->index)), &key)) return;
  // All or nothing: without a user name and a readable password the
  // record keeps what it had.
  LegacyAccountInfoStrt stored = *record;
  // A missing "disable" means enabled, whatever the record held before; a missing transport keeps
  // the record's own.
  stored.disable = false;
  const uint32_t present = ReadFields(key, kLegacyFields, &stored);
  if (!(present & (1u << kLegacyUser))) return;
  switch (ReadLegacyPassword(&key, &stored.pass)) {
    case StoredPassword::kRead:
      break;
    case StoredPassword::kMissing:
      return;
    case StoredPassword::kUnreadable: {
      // |stored| began as a copy of the record, so the password it brought along is cleared;
      // otherwise it would look like the stored one.
      stored.pass.clear();
      std::lock_guard<std::mutex> lock(mutex_);
      unreadable_passwords_.push_back(Utf8(stored.user));
      break;
    }
  }
  *record = stored;
}

CRegistrySettings::SaveResult CRegistrySettings::SaveLegacyAccount(
    const LegacyAccountInfoStrt& record) {
  // A negative index has no key. The result is ok though nothing is written, and the observer is
  // not told.
  if (record.index < 0) return SaveResult();
  const std::string path = AccountPath(kLegacyKey, static_cast<size_t>(record.index));
  return Save(path, [path, record](SaveResult* outcome) {
    RegKey key;
    if (!OpenForWrite(path, &key, outcome)) return;
    WriteFields(&key, kLegacyFields, record, outcome,
                [&record](RegKey* target, SaveResult* result) {
                  std::vector<uint8_t> secret = Utf16Bytes(record.pass);
                  WriteProtected(target, "pass", secret, result);
                  platform::WipeBytes(&secret);
                });
  });
}

bool CRegistrySettings::GetCallDisabled() {
  // Calls are on until the user turns them off: with no stored switch the answer is false.
  bool disabled = false;
  GetSettingSwitch("call", "callbool", &disabled);
  return disabled;
}

CRegistrySettings::SaveResult CRegistrySettings::SetCallDisabled(bool disabled) {
  return SaveValue(Below("call"), "callbool", RegType::kDword, DwordBytes(disabled ? 1 : 0));
}

bool CRegistrySettings::GetFileTransferDisabled() {
  bool disabled = false;
  GetSettingSwitch("filetrans", "filebool", &disabled);
  return disabled;
}

CRegistrySettings::SaveResult CRegistrySettings::SetFileTransferDisabled(bool disabled) {
  return SaveValue(Below("filetrans"), "filebool", RegType::kDword, DwordBytes(disabled ? 1 : 0));
}

void CRegistrySettings::GetDefaultStatus(QString* text, int32_t* show) {
  RegKey key;
  if (!OpenForRead(Below(kPreferencesKey), &key)) return;
  // Seeded with the caller's values, so a stored text without a stored type changes the text and
  // keeps |show|.
  DefaultStatusRecord stored{*text, *show};
  ReadFields(key, kDefaultStatusFields, &stored);
  *text = stored.text;
  *show = stored.show;
}

CRegistrySettings::SaveResult CRegistrySettings::SetDefaultStatus(const QString& text,
                                                                  int32_t show) {
  return Save(Below(kPreferencesKey) + "\\" + "defaultstatus",
              RecordWriter(kPreferencesKey, kDefaultStatusFields, DefaultStatusRecord{text, show}));
}

void CRegistrySettings::GetGlobalFileSharePath(QString* path) {
  GetSettingString(kPreferencesKey, "globalfilesharepath", path);
}

CRegistrySettings::SaveResult CRegistrySettings::SetGlobalFileSharePath(const QString& path) {
  return SaveValue(Below(kPreferencesKey), "globalfilesharepath", RegType::kString,
                   TextBytes(path));
}

void CRegistrySettings::GetReceivedFilesPath(QString* path) {
  GetSettingString("recfile", "filepath", path);
}

CRegistrySettings::SaveResult CRegistrySettings::SetReceivedFilesPath(const QString& path) {
  return SaveValue(Below("recfile"), "filepath", RegType::kString, TextBytes(path));
}

void CRegistrySettings::GetShowTimeStamp(bool* on) {
  GetSettingSwitch(kPreferencesKey, "show time stamp", on);
}

CRegistrySettings::SaveResult CRegistrySettings::SetShowTimeStamp(bool on) {
  return SaveValue(Below(kPreferencesKey), "show time stamp", RegType::kDword,
                   DwordBytes(on ? 1 : 0));
}

void CRegistrySettings::GetYourSaysBackgroundColor(uint32_t* color) {
  GetSettingDword(kPreferencesKey, "Your says background color", color);
}

CRegistrySettings::SaveResult CRegistrySettings::SetYourSaysBackgroundColor(uint32_t color) {
  return SaveValue(Below(kPreferencesKey), "Your says background color", RegType::kDword,
                   DwordBytes(color));
}

void CRegistrySettings::GetMySaysBackgroundColor(uint32_t* color) {
  GetSettingDword(kPreferencesKey, "My says background color", color);
}

CRegistrySettings::SaveResult CRegistrySettings::SetMySaysBackgroundColor(uint32_t color) {
  return SaveValue(Below(kPreferencesKey), "My says background color", RegType::kDword,
                   DwordBytes(color));
}

void CRegistrySettings::GetBuddyTextColor(uint32_t* color) {
  GetSettingDword(kPreferencesKey, "Buddy Text Color", color);
}

CRegistrySettings::SaveResult CRegistrySettings::SetBuddyTextColor(uint32_t color) {
  return SaveValue(Below(kPreferencesKey), "Buddy Text Color", RegType::kDword, DwordBytes(color));
}

void CRegistrySettings::GetSelectColor(uint32_t* color) {
  GetSettingDword(kPreferencesKey, "Select Color", color);
}

CRegistrySettings::SaveResult CRegistrySettings::SetSelectColor(uint32_t color) {
  return SaveValue(Below(kPreferencesKey), "Select Color", RegType::kDword, DwordBytes(color));
}

void CRegistrySettings::GetSelectFont(int32_t* font_index) {
  RegKey key;
  if (OpenForRead(Below(kPreferencesKey), &key)) ReadInt(key, "Select Font", font_index);
}

CRegistrySettings::SaveResult CRegistrySettings::SetSelectFont(int32_t font_index) {
  return SaveValue(Below(kPreferencesKey), "Select Font", RegType::kDword,
                   DwordBytes(static_cast<uint32_t>(font_index)));
}

void CRegistrySettings::GetShowSender(bool* on) {
  GetSettingSwitch(kPreferencesKey, "Show sender", on);
}

CRegistrySettings::SaveResult CRegistrySettings::SetShowSender(bool on) {
  return SaveValue(Below(kPreferencesKey), "Show sender", RegType::kDword, DwordBytes(on ? 1 : 0));
}

void CRegistrySettings::GetMultipleTabs(bool* on) {
  GetSettingSwitch(kPreferencesKey, "multipletab", on);
}

CRegistrySettings::SaveResult CRegistrySettings::SetMultipleTabs(bool on) {
  return SaveValue(Below(kPreferencesKey), "multipletab", RegType::kDword, DwordBytes(on ? 1 : 0));
}

void CRegistrySettings::GetCompactBuddyList(bool* on) {
  GetSettingSwitch(kPreferencesKey, "compactbuddylist", on);
}

CRegistrySettings::SaveResult CRegistrySettings::SetCompactBuddyList(bool on) {
  return SaveValue(Below(kPreferencesKey), "compactbuddylist", RegType::kDword,
                   DwordBytes(on ? 1 : 0));
}

void CRegistrySettings::GetNickname(QString* nickname) {
  GetSettingString(kPreferencesKey, "nickname", nickname);
}

CRegistrySettings::SaveResult CRegistrySettings::SetNickname(const QString& nickname) {
  return SaveValue(Below(kPreferencesKey), "nickname", RegType::kString, TextBytes(nickname));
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
    // Declared inside the loop so that it starts empty: a missing value then cannot take over the
    // host read in the round before.
    QString text;
    GetSettingString(kPreferencesKey, name, &text);
    // An empty stored text counts as no setting, so it cannot blank out a default host.
    if (!text.isEmpty()) *host = text.toStdString();
  }
}

CRegistrySettings::SaveResult CRegistrySettings::SetServiceAddress(const QString& address) {
  return SaveValue(Below(kPreferencesKey), "serviceaddress", RegType::kString, TextBytes(address));
}

void CRegistrySettings::GetShowOnline(bool* on) {
  GetSettingSwitch(kPreferencesKey, "showonline", on);
}

CRegistrySettings::SaveResult CRegistrySettings::SetShowOnline(bool on) {
  return SaveValue(Below(kPreferencesKey), "showonline", RegType::kDword, DwordBytes(on ? 1 : 0));
}

void CRegistrySettings::GetAutoStart(AutoStartRecord* record) {
  RegKey key;
  // A field missing from the key keeps what |record| came with, so the caller fills in the
  // defaults first.
  if (OpenForRead(Below(kAutoStartKey), &key)) ReadFields(key, kAutoStartFields, record);
}

CRegistrySettings::SaveResult CRegistrySettings::SetAutoStart(const AutoStartRecord& record) {
  return Save(Below(kAutoStartKey) + "\\" + "autostart",
              RecordWriter(kAutoStartKey, kAutoStartFields, record));
}

void CRegistrySettings::GetAlertPreferences(AlertRecord* record) {
  RegKey key;
  if (OpenForRead(Below(kPreferencesKey), &key)) ReadFields(key, kAlertFields, record);
}

CRegistrySettings::SaveResult CRegistrySettings::SetAlertPreferences(const AlertRecord& record) {
  // No value is called "alerts"; the word only names the waiting save. It must differ from the
  // names SaveValue uses in the preferences key, or one save would push the other out of the list.
  return Save(Below(kPreferencesKey) + "\\" + "alerts",
              RecordWriter(kPreferencesKey, kAlertFields, record));
}

CRegistrySettings::SaveResult CRegistrySettings::SetInstallDir(const QString& path) {
  return SaveValue(Below("installdir"), "path", RegType::kString, TextBytes(path));
}

const CRegistrySettings::BuddyMap& CRegistrySettings::LoadBuddyMap(const std::string& path) {
  // The caller holds maps_mutex_ and keeps it while it uses the returned reference, as another
  // thread may erase the map.
  auto held = buddy_maps_.find(path);
  if (held != buddy_maps_.end()) return held->second;
  // Entered before the key is opened, so a user without stored entries gets an empty map that is
  // kept, and later reads do not open the key again.
  BuddyMap& map = buddy_maps_[path];
  RegKey key;
  if (!OpenForRead(path, &key)) return map;
  std::string name;
  for (uint32_t index = 0; key.EnumValue(index, &name) == RegResult::kOk; ++index) {
    std::string text;
    if (key.QueryString(name, &text) == RegResult::kOk) map[name] = std::move(text);
  }
  return map;
}

void CRegistrySettings::ReadBuddyMapValue(const std::string& path, const std::string& key,
                                          QString* value) {
  std::lock_guard<std::mutex> lock(maps_mutex_);
  const BuddyMap& map = LoadBuddyMap(path);
  auto found = map.find(key);
  if (found != map.end()) *value = Utf8ToCString(found->second);
}

CRegistrySettings::SaveResult CRegistrySettings::WriteBuddyMapValue(const std::string& path,
                                                                    const std::string& key,
                                                                    const QString& value) {
  // Done before maps_mutex_ is taken: Save may run the observer, and an observer that reads a
  // rename would otherwise wait for a lock its own thread holds.
  SaveResult outcome = SaveValue(path, key, RegType::kString, TextBytes(value));
  std::lock_guard<std::mutex> lock(maps_mutex_);
  auto held = buddy_maps_.find(path);
  if (held == buddy_maps_.end()) return outcome;
  // The outcome can also be another waiting save's failure. This value is then in the database, so
  // setting it in the map and reading the map afresh both give what the user chose.
  if (outcome.ok() || outcome.code != RegResult::kInvalidParameter) {
    // Saved, or waiting to be saved: what the user set is what is read.
    held->second[key] = Utf8(value);
  } else {
    // A value the file cannot hold is not kept: read the database again.
    buddy_maps_.erase(held);
  }
  return outcome;
}

void CRegistrySettings::GetSharedFolder(const QString& user, const buzz::Jid& roster_jid,
                                        QString* folder) {
  // The full text of the JID is the value name here, while the rename map uses the bare one;
  // getter and setter of a map must agree on this or entries are not found.
  ReadBuddyMapValue(BuddyMapPath(user, "sharedfolder"), roster_jid.ToString(), folder);
}

CRegistrySettings::SaveResult CRegistrySettings::SetSharedFolder(const QString& user,
                                                                 const buzz::Jid& roster_jid,
                                                                 const QString& folder) {
  return WriteBuddyMapValue(BuddyMapPath(user, "sharedfolder"), roster_jid.ToString(), folder);
}

void CRegistrySettings::GetBuddyRename(const QString& user, const buzz::Jid& jid, QString* name) {
  // The bare JID drops the resource, so a buddy has one name whichever client the buddy is on.
  ReadBuddyMapValue(BuddyMapPath(user, "rename"), jid.ToBare().ToString(), name);
}

CRegistrySettings::SaveResult CRegistrySettings::SetBuddyRename(const QString& user,
                                                                const buzz::Jid& jid,
                                                                const QString& name) {
  return WriteBuddyMapValue(BuddyMapPath(user, "rename"), jid.ToBare().ToString(), name);
}

void CRegistrySettings::GetCustomStatusBusyList(QStringList* texts) {
  // ReadList takes the full path and RewriteList the name below the root; both end at the same
  // key.
  ReadList(KeyBelowRoot(QStringLiteral("customstatusbusy")), texts);
}

CRegistrySettings::SaveResult CRegistrySettings::SetCustomStatusBusyList(const QStringList& texts) {
  return RewriteList(QStringLiteral("customstatusbusy"), texts);
}

void CRegistrySettings::GetCustomStatusOnlineList(QStringList* texts) {
  ReadList(KeyBelowRoot(QStringLiteral("customstatusonline")), texts);
}

CRegistrySettings::SaveResult CRegistrySettings::SetCustomStatusOnlineList(
    const QStringList& texts) {
  return RewriteList(QStringLiteral("customstatusonline"), texts);
}

void CRegistrySettings::GetPredefinedMessages(QStringList* texts) {
  ReadList(KeyBelowRoot(QStringLiteral("pdms")), texts);
}

CRegistrySettings::SaveResult CRegistrySettings::SetPredefinedMessages(const QStringList& texts) {
  // An empty list deletes the old key and makes an empty one, which reads back as no messages.
  return RewriteList(QStringLiteral("pdms"), texts);
}
