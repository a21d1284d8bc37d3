// Password holder: secrets travel through settings, SASL and proxy code in a
// CryptString, and callers take the plain text out only when they must send
// it. How the secret is held is up to the implementation behind it.
#ifndef QUORVANE_NET_BASE_CRYPT_STRING_H_
#define QUORVANE_NET_BASE_CRYPT_STRING_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace talk_base {

class CryptStringImpl {
 public:
  virtual ~CryptStringImpl() = default;
  virtual size_t GetLength() const = 0;
  // |dest| must hold GetLength() bytes, plus one for the NUL when
  // |nullterminate| is set.
  virtual void CopyTo(char* dest, bool nullterminate) const = 0;
  virtual std::string CopyToString() const = 0;
  // A new implementation of the same kind holding the same secret.
  virtual std::unique_ptr<CryptStringImpl> Copy() const = 0;
};

// What every holder starts with: no secret.
class EmptyCryptStringImpl : public CryptStringImpl {
 public:
  size_t GetLength() const override { return 0; }
  void CopyTo(char* dest, bool nullterminate) const override;
  std::string CopyToString() const override { return std::string(); }
  std::unique_ptr<CryptStringImpl> Copy() const override;
};

// Keeps the secret in memory as given (UTF-8 for account passwords). Its
// bytes are wiped when the object dies or is given a new secret, so that
// freed memory does not keep passwords around.
class InsecureCryptStringImpl : public CryptStringImpl {
 public:
  InsecureCryptStringImpl() = default;
  explicit InsecureCryptStringImpl(std::string_view password);
  InsecureCryptStringImpl(const InsecureCryptStringImpl& other);
  InsecureCryptStringImpl& operator=(const InsecureCryptStringImpl& other);
  ~InsecureCryptStringImpl() override;

  const std::string& password() const { return password_; }
  void set_password(std::string_view password);

  size_t GetLength() const override { return password_.size(); }
  void CopyTo(char* dest, bool nullterminate) const override;
  std::string CopyToString() const override { return password_; }
  std::unique_ptr<CryptStringImpl> Copy() const override;

 private:
  void Wipe();

  std::string password_;
};

class CryptString {
 public:
  CryptString();
  // Holds a copy of |impl|: callers wrap a stack implementation this way.
  explicit CryptString(const CryptStringImpl& impl);
  // Takes |impl| over; a null pointer gives an empty holder.
  explicit CryptString(std::unique_ptr<CryptStringImpl> impl);
  CryptString(const CryptString& other);
  CryptString& operator=(const CryptString& other);
  ~CryptString();

  size_t GetLength() const { return impl_->GetLength(); }
  void CopyTo(char* dest, bool nullterminate) const {
    impl_->CopyTo(dest, nullterminate);
  }
  std::string CopyToString() const { return impl_->CopyToString(); }

 private:
  std::unique_ptr<CryptStringImpl> impl_;  // never null
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_CRYPT_STRING_H_
