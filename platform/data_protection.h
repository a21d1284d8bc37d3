// Protection of secrets stored on disk (account passwords in the registry):
// authenticated encryption under a random key that only this user can read.
#ifndef QUORVANE_PLATFORM_DATA_PROTECTION_H_
#define QUORVANE_PLATFORM_DATA_PROTECTION_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Encrypts |plain| into |blob| (magic, nonce, ciphertext, tag). Creates the
// user's key file on first use. False when the key cannot be read or made.
bool ProtectData(std::span<const uint8_t> plain, std::vector<uint8_t>* blob);

// Decrypts a blob made by ProtectData. False, with |plain| emptied, for
// anything else: a blob without the magic, a damaged or truncated one, one
// made under another key, or when the key file is missing.
bool UnprotectData(std::span<const uint8_t> blob, std::vector<uint8_t>* plain);

// Whether |blob| starts with the protected form's magic: lets a caller tell a
// value it once stored in plain form (no magic) from a protected value that
// no longer decrypts (magic, but UnprotectData fails).
bool IsProtectedData(std::span<const uint8_t> blob);

// The file name of the key inside the configuration folder.
inline constexpr char kDataProtectionKeyFileName[] = "protection.key";

// The key file's path in the current configuration folder.
std::string DataProtectionKeyPath();

enum class ProtectionKeyState {
  kUsable,   // there, and a key
  kMissing,  // not there: the next ProtectData makes a new one
  kDamaged,  // there but no key (or unreadable): ProtectData refuses it
};
// The key file's state; for a damaged one, |reason| says what is wrong.
ProtectionKeyState CheckDataProtectionKey(std::string* reason);

// Moves a damaged key file aside (kept, never overwritten) so that the
// next ProtectData makes a fresh key. Secrets protected under the old key
// stay unreadable: only call it once the user has been told. The name the
// file now has; empty when it could not be moved.
std::string SetDamagedKeyAside();

// Why the last ProtectData or UnprotectData on this thread found no key
// ("there is none", "it holds 5 bytes where a key has 32", ...).
std::string LastDataProtectionFailure();

}  // namespace platform

#endif  // QUORVANE_PLATFORM_DATA_PROTECTION_H_
