// The password holder and its two implementations.
#include "net/base/crypt_string.h"

#include <cstring>
#include <string.h>  // explicit_bzero

namespace talk_base {

void EmptyCryptStringImpl::CopyTo(char* dest, bool nullterminate) const {
  if (nullterminate) *dest = '\0';
}

std::unique_ptr<CryptStringImpl> EmptyCryptStringImpl::Copy() const {
  return std::make_unique<EmptyCryptStringImpl>();
}

InsecureCryptStringImpl::InsecureCryptStringImpl(std::string_view password)
    : password_(password) {}

InsecureCryptStringImpl::InsecureCryptStringImpl(
    const InsecureCryptStringImpl& other)
    : CryptStringImpl(), password_(other.password_) {}

InsecureCryptStringImpl& InsecureCryptStringImpl::operator=(
    const InsecureCryptStringImpl& other) {
  if (this != &other) set_password(other.password_);
  return *this;
}

InsecureCryptStringImpl::~InsecureCryptStringImpl() { Wipe(); }

void InsecureCryptStringImpl::set_password(std::string_view password) {
  // Copy first: |password| may point into our own string.
  std::string replacement(password);
  Wipe();
  password_.swap(replacement);
  // |replacement| now holds the wiped old buffer.
}

void InsecureCryptStringImpl::CopyTo(char* dest, bool nullterminate) const {
  std::memcpy(dest, password_.data(), password_.size());
  if (nullterminate) dest[password_.size()] = '\0';
}

std::unique_ptr<CryptStringImpl> InsecureCryptStringImpl::Copy() const {
  return std::make_unique<InsecureCryptStringImpl>(*this);
}

// Clears the whole allocation, not just the current text: a shorter secret
// set earlier may sit in a buffer that once held a longer one. Growing the
// string within its capacity does not reallocate, so this wipes in place.
void InsecureCryptStringImpl::Wipe() {
  password_.resize(password_.capacity());
  explicit_bzero(password_.data(), password_.size());
  password_.clear();
}

CryptString::CryptString() : impl_(std::make_unique<EmptyCryptStringImpl>()) {}

CryptString::CryptString(const CryptStringImpl& impl) : impl_(impl.Copy()) {}

CryptString::CryptString(std::unique_ptr<CryptStringImpl> impl)
    : impl_(impl ? std::move(impl) : std::make_unique<EmptyCryptStringImpl>()) {}

CryptString::CryptString(const CryptString& other)
    : impl_(other.impl_->Copy()) {}

CryptString& CryptString::operator=(const CryptString& other) {
  if (this != &other) impl_ = other.impl_->Copy();
  return *this;
}

CryptString::~CryptString() = default;

}  // namespace talk_base
