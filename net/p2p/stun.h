// The STUN wire format every port speaks: connectivity checks between peers,
// binding requests to a STUN server and the relay protocol's messages.
// Classic STUN framing (20-byte header, 16-byte transaction id, attributes
// back to back without padding) with the relay attributes.
#ifndef QUORVANE_NET_P2P_STUN_H_
#define QUORVANE_NET_P2P_STUN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/base/byte_buffer.h"

namespace cricket {

enum StunMessageType : uint16_t {
  STUN_BINDING_REQUEST = 0x0001,
  STUN_BINDING_RESPONSE = 0x0101,
  STUN_BINDING_ERROR_RESPONSE = 0x0111,
  STUN_SHARED_SECRET_REQUEST = 0x0002,
  STUN_SHARED_SECRET_RESPONSE = 0x0102,
  STUN_SHARED_SECRET_ERROR_RESPONSE = 0x0112,
  STUN_ALLOCATE_REQUEST = 0x0003,
  STUN_ALLOCATE_RESPONSE = 0x0103,
  STUN_ALLOCATE_ERROR_RESPONSE = 0x0113,
  STUN_SEND_REQUEST = 0x0004,
  STUN_SEND_RESPONSE = 0x0104,
  STUN_SEND_ERROR_RESPONSE = 0x0114,
  STUN_DATA_INDICATION = 0x0115,
};

enum StunAttributeType : uint16_t {
  STUN_ATTR_MAPPED_ADDRESS = 0x0001,
  STUN_ATTR_RESPONSE_ADDRESS = 0x0002,
  STUN_ATTR_CHANGE_REQUEST = 0x0003,
  STUN_ATTR_SOURCE_ADDRESS = 0x0004,
  STUN_ATTR_CHANGED_ADDRESS = 0x0005,
  STUN_ATTR_USERNAME = 0x0006,
  STUN_ATTR_PASSWORD = 0x0007,
  STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
  STUN_ATTR_ERROR_CODE = 0x0009,
  STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000A,
  STUN_ATTR_REFLECTED_FROM = 0x000B,
  STUN_ATTR_TRANSPORT_PREFERENCES = 0x000C,
  STUN_ATTR_LIFETIME = 0x000D,
  STUN_ATTR_ALTERNATE_SERVER = 0x000E,
  STUN_ATTR_MAGIC_COOKIE = 0x000F,
  STUN_ATTR_BANDWIDTH = 0x0010,
  STUN_ATTR_DESTINATION_ADDRESS = 0x0011,
  STUN_ATTR_SOURCE_ADDRESS2 = 0x0012,
  STUN_ATTR_DATA = 0x0013,
  STUN_ATTR_OPTIONS = 0x8001,
};

// Attribute types from here up may be ignored by a reader that does not
// know them; below it an unknown type makes the message unreadable.
inline constexpr uint16_t kStunOptionalAttributeStart = 0x8000;

inline constexpr size_t kStunHeaderSize = 20;
inline constexpr size_t kStunTransactionIdLength = 16;

// Only bytes that are exactly a header and the length it names can be one
// message: a peer's data is told apart from STUN without building anything.
inline bool IsWholeStunMessage(const char* data, size_t size) {
  return size >= kStunHeaderSize &&
         size - kStunHeaderSize == ((static_cast<size_t>(static_cast<uint8_t>(data[2])) << 8) |
                                    static_cast<uint8_t>(data[3]));
}

enum StunAddressFamily : uint8_t { STUN_ADDRESS_IPV4 = 1 };

enum StunErrorCode {
  STUN_ERROR_BAD_REQUEST = 400,
  STUN_ERROR_UNAUTHORIZED = 401,
  STUN_ERROR_UNKNOWN_ATTRIBUTE = 420,
  STUN_ERROR_STALE_CREDENTIALS = 430,
  STUN_ERROR_INTEGRITY_CHECK_FAILURE = 431,
  STUN_ERROR_MISSING_USERNAME = 432,
  STUN_ERROR_USE_TLS = 433,
  STUN_ERROR_SERVER_ERROR = 500,
  STUN_ERROR_GLOBAL_FAILURE = 600,
};

extern const char STUN_ERROR_REASON_BAD_REQUEST[];
extern const char STUN_ERROR_REASON_UNAUTHORIZED[];
extern const char STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE[];
extern const char STUN_ERROR_REASON_STALE_CREDENTIALS[];
extern const char STUN_ERROR_REASON_INTEGRITY_CHECK_FAILURE[];
extern const char STUN_ERROR_REASON_MISSING_USERNAME[];
extern const char STUN_ERROR_REASON_USE_TLS[];
extern const char STUN_ERROR_REASON_SERVER_ERROR[];
extern const char STUN_ERROR_REASON_GLOBAL_FAILURE[];

class StunAddressAttribute;
class StunUInt32Attribute;
class StunByteStringAttribute;
class StunErrorCodeAttribute;
class StunUInt16ListAttribute;

// One attribute: its type, the length of its value, and the value.
class StunAttribute {
 public:
  virtual ~StunAttribute() = default;

  uint16_t type() const { return type_; }
  uint16_t length() const { return length_; }

  // Reads the value, whose length is already set.
  virtual bool Read(talk_base::ByteBuffer* buf) = 0;
  // Writes the value only; the message writes type and length.
  virtual void Write(talk_base::ByteBuffer* buf) const = 0;

  // An attribute of the class of |type| with |length|, or none when the
  // type is unknown or the length breaks the type's rule.
  static std::unique_ptr<StunAttribute> Create(uint16_t type, uint16_t length);
  static std::unique_ptr<StunAddressAttribute> CreateAddress(uint16_t type);
  static std::unique_ptr<StunUInt32Attribute> CreateUInt32(uint16_t type);
  static std::unique_ptr<StunByteStringAttribute> CreateByteString(uint16_t type);
  static std::unique_ptr<StunErrorCodeAttribute> CreateErrorCode();
  static std::unique_ptr<StunUInt16ListAttribute> CreateUnknownAttributes();

 protected:
  StunAttribute(uint16_t type, uint16_t length) : type_(type), length_(length) {}
  void SetLength(uint16_t length) { length_ = length; }

 private:
  uint16_t type_;
  uint16_t length_;
};

class StunAddressAttribute : public StunAttribute {
 public:
  static constexpr uint16_t kSize = 8;
  explicit StunAddressAttribute(uint16_t type) : StunAttribute(type, kSize) {}

  uint8_t family() const { return family_; }
  uint16_t port() const { return port_; }
  uint32_t ip() const { return ip_; }
  void SetFamily(uint8_t family) { family_ = family; }
  void SetPort(uint16_t port) { port_ = port; }
  void SetIP(uint32_t ip) { ip_ = ip; }

  bool Read(talk_base::ByteBuffer* buf) override;
  void Write(talk_base::ByteBuffer* buf) const override;

 private:
  uint8_t family_ = 0;
  uint16_t port_ = 0;
  uint32_t ip_ = 0;
};

class StunUInt32Attribute : public StunAttribute {
 public:
  static constexpr uint16_t kSize = 4;
  explicit StunUInt32Attribute(uint16_t type) : StunAttribute(type, kSize) {}

  uint32_t value() const { return bits_; }
  void SetValue(uint32_t bits) { bits_ = bits; }

  bool Read(talk_base::ByteBuffer* buf) override;
  void Write(talk_base::ByteBuffer* buf) const override;

 private:
  uint32_t bits_ = 0;
};

class StunByteStringAttribute : public StunAttribute {
 public:
  StunByteStringAttribute(uint16_t type, uint16_t length) : StunAttribute(type, length) {}

  const std::string& bytes() const { return bytes_; }
  // Replaces the value with a copy of |count| bytes (at most 65535).
  void CopyBytes(const char* data, size_t count);
  void CopyBytes(const std::string& data) { CopyBytes(data.data(), data.size()); }

  bool Read(talk_base::ByteBuffer* buf) override;
  void Write(talk_base::ByteBuffer* buf) const override;

 private:
  std::string bytes_;
};

class StunErrorCodeAttribute : public StunAttribute {
 public:
  static constexpr uint16_t kMinSize = 4;
  StunErrorCodeAttribute(uint16_t type, uint16_t length) : StunAttribute(type, length) {}

  // class * 256 + number: the code travels as a plain number in the low
  // eleven bits of the word.
  int code() const { return error_class_ * 256 + number_; }
  void SetCode(int code);
  uint8_t error_class() const { return error_class_; }
  uint8_t number() const { return number_; }
  const std::string& reason() const { return reason_; }
  void SetReason(const std::string& reason);

  bool Read(talk_base::ByteBuffer* buf) override;
  void Write(talk_base::ByteBuffer* buf) const override;

 private:
  uint8_t error_class_ = 0;
  uint8_t number_ = 0;
  std::string reason_;
};

class StunUInt16ListAttribute : public StunAttribute {
 public:
  StunUInt16ListAttribute(uint16_t type, uint16_t length) : StunAttribute(type, length) {}

  const std::vector<uint16_t>& values() const { return values_; }
  void AddValue(uint16_t value);

  bool Read(talk_base::ByteBuffer* buf) override;
  void Write(talk_base::ByteBuffer* buf) const override;

 private:
  std::vector<uint16_t> values_;
};

class StunTransportPrefsAttribute : public StunAttribute {
 public:
  StunTransportPrefsAttribute(uint16_t type, uint16_t length) : StunAttribute(type, length) {}

  bool preallocate() const { return preallocate_; }
  int preference_type() const { return prefs_; }
  const StunAddressAttribute* address() const { return addr_.get(); }
  // With an address the value carries it (12 bytes), without it 4 bytes.
  void SetPreallocateAddress(std::unique_ptr<StunAddressAttribute> addr);
  void SetPreferenceType(int prefs);

  bool Read(talk_base::ByteBuffer* buf) override;
  void Write(talk_base::ByteBuffer* buf) const override;

 private:
  bool preallocate_ = false;
  int prefs_ = 0;
  std::unique_ptr<StunAddressAttribute> addr_;
};

// A STUN message: type, transaction id and an ordered list of attributes.
class StunMessage {
 public:
  StunMessage();
  StunMessage(const StunMessage&) = delete;
  StunMessage& operator=(const StunMessage&) = delete;
  ~StunMessage();

  uint16_t type() const { return type_; }
  void SetType(uint16_t type) { type_ = type; }
  // The bytes of the attributes on the wire, headers included.
  uint16_t length() const { return length_; }
  const std::string& transaction_id() const { return transaction_id_; }
  // Exactly 16 bytes.
  void SetTransactionID(const std::string& id);

  void AddAttribute(std::unique_ptr<StunAttribute> attr);
  const std::vector<std::unique_ptr<StunAttribute>>& attributes() const { return attrs_; }

  // The first attribute of |type|, or none.
  const StunAttribute* GetAttribute(uint16_t type) const;
  const StunAddressAttribute* GetAddress(uint16_t type) const;
  const StunUInt32Attribute* GetUInt32(uint16_t type) const;
  const StunByteStringAttribute* GetByteString(uint16_t type) const;
  const StunErrorCodeAttribute* GetErrorCode() const;

  // False, leaving the message with what was read so far, when |buf| does
  // not begin with a well-formed message. Bytes after the message stay.
  bool Read(talk_base::ByteBuffer* buf);
  void Write(talk_base::ByteBuffer* buf) const;

 private:
  uint16_t type_ = 0;
  uint16_t length_ = 0;
  std::string transaction_id_;
  std::vector<std::unique_ptr<StunAttribute>> attrs_;
};

// The answer types that match a request of |request_type|.
uint16_t GetStunResponseType(uint16_t request_type);
uint16_t GetStunErrorResponseType(uint16_t request_type);

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_STUN_H_
