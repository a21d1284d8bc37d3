// AES-256-GCM protection of stored secrets. The 32-byte key lives in a 0600
// file beside the registry; it is made once, atomically, by whichever process
// or thread needs it first, and every later user reads that same file.
#include "platform/data_protection.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/config_folder.h"

namespace platform {
namespace {

// "Quorvane protected, version 1". Authenticated too, so a blob cannot be
// passed off as another version's.
constexpr uint8_t kMagic[4] = {'Q', 'V', 'P', '1'};
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kOverhead = sizeof(kMagic) + kNonceSize + kTagSize;

using Key = std::array<uint8_t, kKeySize>;

// Wipes a key copy when it goes out of scope.
struct KeyHolder {
  Key bytes{};
  ~KeyHolder() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

bool ReadAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

enum class LoadResult { kLoaded, kMissing, kFailed };

thread_local std::string t_last_failure;

LoadResult LoadFailed(std::string reason) {
  t_last_failure = std::move(reason);
  return LoadResult::kFailed;
}

// Reads the key file. A file of any other size is damaged: we refuse it
// rather than replace it, since replacing would make every stored secret
// unreadable for good; only the user's word (SetDamagedKeyAside) does.
LoadResult LoadKey(const std::string& path, Key* key) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return LoadResult::kMissing;
    return LoadFailed(std::string("it cannot be read (") + strerror(errno) + ")");
  }
  struct stat st;
  std::string reason;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "it is no regular file";
  } else if (st.st_size != static_cast<off_t>(kKeySize)) {
    reason = "it holds " + std::to_string(static_cast<long long>(st.st_size)) +
             " bytes where a key has " + std::to_string(kKeySize);
  } else if ((st.st_mode & 077) != 0 && fchmod(fd, st.st_mode & 0700) != 0) {
    // A key left readable to others by hand is narrowed back to its owner.
    reason =
        std::string("it is readable by others and cannot be narrowed (") + strerror(errno) + ")";
  } else if (!ReadAll(fd, key->data(), key->size())) {
    reason = "it cannot be read";
  }
  close(fd);
  return reason.empty() ? LoadResult::kLoaded : LoadFailed(std::move(reason));
}

// Writes a fresh key to a private temporary file and links it into place:
// link never replaces an existing file, so when two processes race, one key
// wins and the loser reads it. Readers never see a partly written key.
bool CreateKey(const std::string& folder, const std::string& path) {
  KeyHolder fresh;
  uint8_t suffix[8];
  if (RAND_bytes(fresh.bytes.data(), kKeySize) != 1 || RAND_bytes(suffix, sizeof(suffix)) != 1)
    return false;
  std::string temp = folder + "/." + kDataProtectionKeyFileName + ".";
  for (uint8_t byte : suffix) {
    temp += "0123456789abcdef"[byte >> 4];
    temp += "0123456789abcdef"[byte & 0xf];
  }
  int fd;
  do {
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, fresh.bytes.data(), kKeySize) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  unlink(temp.c_str());
  if (!ok) return false;
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);  // the new name survives a crash; failure only costs that
    close(dir);
  }
  return true;
}

std::mutex g_key_mutex;

// The key of the current configuration folder, made when |create| and none
// exists. Not cached: the folder can move (tests), and the file is tiny.
bool GetKey(bool create, Key* key) {
  std::lock_guard<std::mutex> lock(g_key_mutex);
  std::string folder;
  if (create) {
    if (!EnsureConfigFolder(&folder)) return false;
  } else {
    folder = ConfigFolderPath();
    if (folder.empty()) return false;
  }
  std::string path = folder + "/" + kDataProtectionKeyFileName;
  LoadResult loaded = LoadKey(path, key);
  if (loaded != LoadResult::kMissing) return loaded == LoadResult::kLoaded;
  if (!create) {
    t_last_failure = "there is none";
    return false;
  }
  if (!CreateKey(folder, path)) {
    t_last_failure = std::string("it cannot be made (") + strerror(errno) + ")";
    return false;
  }
  return LoadKey(path, key) == LoadResult::kLoaded;
}

bool FitsInt(size_t size) { return size <= static_cast<size_t>(INT32_MAX) - kOverhead; }

}  // namespace

bool IsProtectedData(std::span<const uint8_t> blob) {
  return blob.size() >= sizeof(kMagic) && std::memcmp(blob.data(), kMagic, sizeof(kMagic)) == 0;
}

bool ProtectData(std::span<const uint8_t> plain, std::vector<uint8_t>* blob) {
  blob->clear();
  if (!FitsInt(plain.size())) return false;
  KeyHolder key;
  if (!GetKey(true, &key.bytes)) return false;
  t_last_failure.clear();
  std::vector<uint8_t> out(kOverhead + plain.size());
  std::memcpy(out.data(), kMagic, sizeof(kMagic));
  uint8_t* nonce = out.data() + sizeof(kMagic);
  uint8_t* cipher = nonce + kNonceSize;
  uint8_t* tag = cipher + plain.size();
  // Random nonces: a user stores a handful of secrets, far from the 2^32
  // messages after which random 96-bit nonces start to risk a repeat.
  if (RAND_bytes(nonce, kNonceSize) != 1) return false;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(),
                                      nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, kMagic, sizeof(kMagic)) == 1 &&
            (plain.empty() || EVP_EncryptUpdate(ctx.get(), cipher, &len, plain.data(),
                                                static_cast<int>(plain.size())) == 1) &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + (plain.empty() ? 0 : len), &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!ok) return false;
  *blob = std::move(out);
  return true;
}

bool UnprotectData(std::span<const uint8_t> blob, std::vector<uint8_t>* plain) {
  if (!plain->empty()) OPENSSL_cleanse(plain->data(), plain->size());
  plain->clear();
  if (!IsProtectedData(blob) || blob.size() < kOverhead || !FitsInt(blob.size())) return false;
  KeyHolder key;
  if (!GetKey(false, &key.bytes)) return false;
  const uint8_t* nonce = blob.data() + sizeof(kMagic);
  const uint8_t* cipher = nonce + kNonceSize;
  size_t cipher_size = blob.size() - kOverhead;
  // The tag is const for us; OpenSSL's setter just takes a non-const pointer.
  uint8_t tag[kTagSize];
  std::memcpy(tag, cipher + cipher_size, kTagSize);
  std::vector<uint8_t> out(cipher_size);
  // GCM's final step writes nothing, but OpenSSL wants somewhere to write it.
  uint8_t scratch[1];
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(),
                                      nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, kMagic, sizeof(kMagic)) == 1 &&
            (cipher_size == 0 || EVP_DecryptUpdate(ctx.get(), out.data(), &len, cipher,
                                                   static_cast<int>(cipher_size)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), cipher_size ? out.data() + len : scratch, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  *plain = std::move(out);
  return true;
}

std::string DataProtectionKeyPath() {
  return ConfigFolderPath() + "/" + kDataProtectionKeyFileName;
}

ProtectionKeyState CheckDataProtectionKey(std::string* reason) {
  std::lock_guard<std::mutex> lock(g_key_mutex);
  KeyHolder key;
  switch (LoadKey(DataProtectionKeyPath(), &key.bytes)) {
    case LoadResult::kLoaded:
      return ProtectionKeyState::kUsable;
    case LoadResult::kMissing:
      return ProtectionKeyState::kMissing;
    case LoadResult::kFailed:
      break;
  }
  *reason = t_last_failure;
  return ProtectionKeyState::kDamaged;
}

std::string SetDamagedKeyAside() {
  std::lock_guard<std::mutex> lock(g_key_mutex);
  return MoveDamagedAside(DataProtectionKeyPath());
}

std::string LastDataProtectionFailure() { return t_last_failure; }

}  // namespace platform
