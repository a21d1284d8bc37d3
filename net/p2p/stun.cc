/*
 * Turns STUN messages into bytes and back. A reader hands StunMessage::Read a buffer; it takes the
 * header, then for each attribute asks StunAttribute::Create for an object of the right class and
 * lets that object read its own value. A sender makes attributes with the typed Create methods,
 * fills them in and hands them to AddAttribute, and Write puts out the header and the attributes
 * in the order they were added. One table, ClassOf, decides both which class is made for a type
 * and which typed getter may return it, so the two must not drift apart. Lengths are kept as
 * running 16-bit counts by the setters and AddAttribute, and Write trusts them.
 */
#include "net/p2p/stun.h"

#include <algorithm>
#include <utility>

namespace cricket {

const char STUN_ERROR_REASON_BAD_REQUEST[] = "BAD REQUEST";
const char STUN_ERROR_REASON_UNAUTHORIZED[] = "UNAUTHORIZED";
const char STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE[] = "UNKNOWN ATTRIBUTE";
const char STUN_ERROR_REASON_STALE_CREDENTIALS[] = "STALE CREDENTIALS";
const char STUN_ERROR_REASON_INTEGRITY_CHECK_FAILURE[] = "INTEGRITY CHECK FAILURE";
const char STUN_ERROR_REASON_MISSING_USERNAME[] = "MISSING USERNAME";
const char STUN_ERROR_REASON_USE_TLS[] = "USE TLS";
const char STUN_ERROR_REASON_SERVER_ERROR[] = "SERVER ERROR";
const char STUN_ERROR_REASON_GLOBAL_FAILURE[] = "GLOBAL FAILURE";

namespace {

// The form an attribute's value takes, which picks its C++ class. kNone marks a type not known
// here; reading depends on it to tell an unknown attribute from a known one with a bad length.
enum class AttrClass { kNone, kAddress, kUInt32, kByteString, kErrorCode, kUInt16List, kPrefs };

// A new attribute type must be listed here, or Create refuses it and the typed getters return null
// for it. A type that needs its own length rule goes into LengthFits as well.
AttrClass ClassOf(uint16_t type) {
  switch (type) {
    case STUN_ATTR_MAPPED_ADDRESS:
    case STUN_ATTR_RESPONSE_ADDRESS:
    case STUN_ATTR_SOURCE_ADDRESS:
    case STUN_ATTR_CHANGED_ADDRESS:
    case STUN_ATTR_REFLECTED_FROM:
    case STUN_ATTR_ALTERNATE_SERVER:
    case STUN_ATTR_DESTINATION_ADDRESS:
    case STUN_ATTR_SOURCE_ADDRESS2:
      return AttrClass::kAddress;
    case STUN_ATTR_CHANGE_REQUEST:
    case STUN_ATTR_LIFETIME:
    case STUN_ATTR_BANDWIDTH:
    case STUN_ATTR_OPTIONS:
      return AttrClass::kUInt32;
    case STUN_ATTR_USERNAME:
    case STUN_ATTR_PASSWORD:
    case STUN_ATTR_MESSAGE_INTEGRITY:
    case STUN_ATTR_MAGIC_COOKIE:
    case STUN_ATTR_DATA:
      return AttrClass::kByteString;
    case STUN_ATTR_ERROR_CODE:
      return AttrClass::kErrorCode;
    case STUN_ATTR_UNKNOWN_ATTRIBUTES:
      return AttrClass::kUInt16List;
    case STUN_ATTR_TRANSPORT_PREFERENCES:
      return AttrClass::kPrefs;
    default:
      return AttrClass::kNone;
  }
}

// Checks a length from the wire before an object is made for it. Types with rules of their own
// come first; a username of 10 bytes, for one, is refused because 10 is not a multiple of 4.
bool LengthFits(uint16_t type, uint16_t length) {
  switch (type) {
    case STUN_ATTR_USERNAME:
    case STUN_ATTR_PASSWORD:
    case STUN_ATTR_MAGIC_COOKIE:
      return length % 4 == 0;
    case STUN_ATTR_MESSAGE_INTEGRITY:
      // The size of an HMAC-SHA1 digest.
      return length == 20;
    case STUN_ATTR_DATA:
      return true;
    case STUN_ATTR_ERROR_CODE:
      return length >= StunErrorCodeAttribute::kMinSize;
    case STUN_ATTR_UNKNOWN_ATTRIBUTES:
      return length % 2 == 0;
    case STUN_ATTR_TRANSPORT_PREFERENCES:
      return length == 4 || length == 12;
    default:
      break;
  }
  // What is left has a fixed size given by its class. Unknown types end in the default and never
  // fit.
  switch (ClassOf(type)) {
    case AttrClass::kAddress:
      return length == StunAddressAttribute::kSize;
    case AttrClass::kUInt32:
      return length == StunUInt32Attribute::kSize;
    default:
      return false;
  }
}

}  // namespace

// Returns null both for an unknown type and for a known type whose length does not fit;
// StunMessage::Read tells the two apart with ClassOf. The object has its length but no value until
// its Read is called.
std::unique_ptr<StunAttribute> StunAttribute::Create(uint16_t type, uint16_t length) {
  if (!LengthFits(type, length)) return nullptr;
  switch (ClassOf(type)) {
    case AttrClass::kAddress:
      return std::make_unique<StunAddressAttribute>(type);
    case AttrClass::kUInt32:
      return std::make_unique<StunUInt32Attribute>(type);
    case AttrClass::kByteString:
      return std::make_unique<StunByteStringAttribute>(type, length);
    case AttrClass::kErrorCode:
      return std::make_unique<StunErrorCodeAttribute>(type, length);
    case AttrClass::kUInt16List:
      return std::make_unique<StunUInt16ListAttribute>(type, length);
    case AttrClass::kPrefs:
      return std::make_unique<StunTransportPrefsAttribute>(type, length);
    case AttrClass::kNone:
      break;
  }
  return nullptr;
}

std::unique_ptr<StunAddressAttribute> StunAttribute::CreateAddress(uint16_t type) {
  if (ClassOf(type) != AttrClass::kAddress) return nullptr;
  return std::make_unique<StunAddressAttribute>(type);
}

std::unique_ptr<StunUInt32Attribute> StunAttribute::CreateUInt32(uint16_t type) {
  if (ClassOf(type) != AttrClass::kUInt32) return nullptr;
  return std::make_unique<StunUInt32Attribute>(type);
}

// Starts empty with length 0; CopyBytes sets the bytes and the length together.
std::unique_ptr<StunByteStringAttribute> StunAttribute::CreateByteString(uint16_t type) {
  if (ClassOf(type) != AttrClass::kByteString) return nullptr;
  return std::make_unique<StunByteStringAttribute>(type, 0);
}

// Starts at the smallest size, the code word with no reason; SetReason grows the length.
std::unique_ptr<StunErrorCodeAttribute> StunAttribute::CreateErrorCode() {
  return std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE,
                                                  StunErrorCodeAttribute::kMinSize);
}

std::unique_ptr<StunUInt16ListAttribute> StunAttribute::CreateUnknownAttributes() {
  return std::make_unique<StunUInt16ListAttribute>(STUN_ATTR_UNKNOWN_ATTRIBUTES, 0);
}

// The value is 8 bytes: one unused, one for the family, two for the port and four for the address.
// The unused byte is read only to move past it.
bool StunAddressAttribute::Read(talk_base::ByteBuffer* buf) {
  uint8_t reserved;
  return buf->ReadUInt8(&reserved) && buf->ReadUInt8(&family_) && buf->ReadUInt16(&port_) &&
         buf->ReadUInt32(&ip_);
}

void StunAddressAttribute::Write(talk_base::ByteBuffer* buf) const {
  buf->WriteUInt8(0);
  buf->WriteUInt8(family_);
  buf->WriteUInt16(port_);
  buf->WriteUInt32(ip_);
}

bool StunUInt32Attribute::Read(talk_base::ByteBuffer* buf) { return buf->ReadUInt32(&bits_); }

void StunUInt32Attribute::Write(talk_base::ByteBuffer* buf) const { buf->WriteUInt32(bits_); }

void StunByteStringAttribute::CopyBytes(const char* data, size_t count) {
  // The length field has 16 bits, so longer data is cut to 65535 bytes rather than letting the
  // length wrap.
  count = std::min<size_t>(count, 0xFFFF);
  bytes_.assign(data, count);
  SetLength(static_cast<uint16_t>(count));
}

bool StunByteStringAttribute::Read(talk_base::ByteBuffer* buf) {
  // Read into a local first, so that a short buffer leaves the old bytes in place.
  std::string bytes;
  if (!buf->ReadString(&bytes, length())) return false;
  bytes_ = std::move(bytes);
  return true;
}

void StunByteStringAttribute::Write(talk_base::ByteBuffer* buf) const { buf->WriteString(bytes_); }

// The code is split at bit 8, as it lies in the word on the wire: 0x191 gives class 1 and number
// 0x91. Only three bits of class are kept.
void StunErrorCodeAttribute::SetCode(int code) {
  error_class_ = static_cast<uint8_t>((code >> 8) & 0x7);
  number_ = static_cast<uint8_t>(code & 0xFF);
}

void StunErrorCodeAttribute::SetReason(const std::string& reason) {
  // Leaves room for the code word, so that the sum below still fits in 16 bits.
  reason_ = reason.substr(0, 0xFFFF - kMinSize);
  SetLength(static_cast<uint16_t>(kMinSize + reason_.size()));
}

bool StunErrorCodeAttribute::Read(talk_base::ByteBuffer* buf) {
  uint32_t word;
  // The length is checked first because kMinSize is subtracted from it below; a smaller one would
  // go below zero.
  if (length() < kMinSize || !buf->ReadUInt32(&word)) return false;
  error_class_ = static_cast<uint8_t>((word >> 8) & 0x7);
  number_ = static_cast<uint8_t>(word & 0xFF);
  std::string reason;
  if (!buf->ReadString(&reason, length() - kMinSize)) return false;
  reason_ = std::move(reason);
  return true;
}

void StunErrorCodeAttribute::Write(talk_base::ByteBuffer* buf) const {
  buf->WriteUInt32((static_cast<uint32_t>(error_class_) << 8) | number_);
  buf->WriteString(reason_);
}

void StunUInt16ListAttribute::AddValue(uint16_t value) {
  // A value that would push the length past 16 bits is dropped silently. The list is full at 32767
  // values, a length of 65534.
  if (length() > 0xFFFF - 2) return;
  values_.push_back(value);
  SetLength(static_cast<uint16_t>(values_.size() * 2));
}

bool StunUInt16ListAttribute::Read(talk_base::ByteBuffer* buf) {
  for (size_t i = 0; i < length() / 2u; ++i) {
    uint16_t value;
    if (!buf->ReadUInt16(&value)) return false;
    values_.push_back(value);
  }
  return true;
}

void StunUInt16ListAttribute::Write(talk_base::ByteBuffer* buf) const {
  for (uint16_t value : values_) buf->WriteUInt16(value);
}

void StunTransportPrefsAttribute::SetPreallocateAddress(std::unique_ptr<StunAddressAttribute> addr) {
  // Taken before the move, which leaves addr null. A null address clears the flag and shrinks the
  // value to the 4-byte word; with an address it is 4 + 8 = 12 bytes.
  preallocate_ = addr != nullptr;
  addr_ = std::move(addr);
  SetLength(preallocate_ ? 12 : 4);
}

void StunTransportPrefsAttribute::SetPreferenceType(int prefs) { prefs_ = prefs & 3; }

bool StunTransportPrefsAttribute::Read(talk_base::ByteBuffer* buf) {
  uint32_t word;
  if (!buf->ReadUInt32(&word)) return false;
  // Bit 2 says that an address follows, and the low two bits are the preference: a word of 6 means
  // preference 2 with an address. The flag and the length must agree, so 12 bytes without the
  // flag, or 4 with it, is refused.
  preallocate_ = (word & 4) != 0;
  prefs_ = static_cast<int>(word & 3);
  if (!preallocate_) return length() == 4;
  if (length() != 12) return false;
  // The nested address has no type or length of its own on the wire; the type given here only
  // satisfies the constructor.
  auto addr = std::make_unique<StunAddressAttribute>(STUN_ATTR_SOURCE_ADDRESS);
  if (!addr->Read(buf)) return false;
  addr_ = std::move(addr);
  return true;
}

void StunTransportPrefsAttribute::Write(talk_base::ByteBuffer* buf) const {
  buf->WriteUInt32(static_cast<uint32_t>(prefs_) | (preallocate_ ? 4u : 0u));
  if (preallocate_ && addr_) addr_->Write(buf);
}

StunMessage::StunMessage() : transaction_id_(kStunTransactionIdLength, '0') {}

StunMessage::~StunMessage() = default;

void StunMessage::SetTransactionID(const std::string& id) {
  transaction_id_ = id;
  // Pads with '0' or cuts, so that the header Write puts out has a fixed size whatever the caller
  // passed.
  transaction_id_.resize(kStunTransactionIdLength, '0');
}

void StunMessage::AddAttribute(std::unique_ptr<StunAttribute> attr) {
  // The 4 is the attribute's own type and length fields, so an address of 8 bytes adds 12. The
  // length is taken now and not looked at again: finish setting the value before adding it. The
  // attribute must not be null.
  length_ = static_cast<uint16_t>(length_ + attr->length() + 4);
  attrs_.push_back(std::move(attr));
}

// With duplicates the first one wins. The message keeps ownership, and a later Read into it
// destroys what was returned.
const StunAttribute* StunMessage::GetAttribute(uint16_t type) const {
  for (const auto& attr : attrs_) {
    if (attr->type() == type) return attr.get();
  }
  return nullptr;
}

const StunAddressAttribute* StunMessage::GetAddress(uint16_t type) const {
  // The class check is what makes the cast below valid, as the Create methods choose the object by
  // the same table. Asking for a type of another class gives null, even if the message holds it.
  if (ClassOf(type) != AttrClass::kAddress) return nullptr;
  return static_cast<const StunAddressAttribute*>(GetAttribute(type));
}

const StunUInt32Attribute* StunMessage::GetUInt32(uint16_t type) const {
  if (ClassOf(type) != AttrClass::kUInt32) return nullptr;
  return static_cast<const StunUInt32Attribute*>(GetAttribute(type));
}

const StunByteStringAttribute* StunMessage::GetByteString(uint16_t type) const {
  if (ClassOf(type) != AttrClass::kByteString) return nullptr;
  return static_cast<const StunByteStringAttribute*>(GetAttribute(type));
}

const StunErrorCodeAttribute* StunMessage::GetErrorCode() const {
  return static_cast<const StunErrorCodeAttribute*>(GetAttribute(STUN_ATTR_ERROR_CODE));
}

// Fields are overwritten as they are read, so after false the message may hold a mix of old and
// new parts and should not be used.
bool StunMessage::Read(talk_base::ByteBuffer* buf) {
  std::string id;
  if (!buf->ReadUInt16(&type_) || !buf->ReadUInt16(&length_) ||
      !buf->ReadString(&id, kStunTransactionIdLength)) {
    return false;
  }
  transaction_id_ = std::move(id);
  // The length covers the attributes only, and the header is already consumed, so it is compared
  // with what is left in the buffer.
  if (length_ > buf->Length()) return false;

  attrs_.clear();
  // What the buffer holds after the message; every attribute must end
  // before it.
  const size_t rest = buf->Length() - length_;
  size_t skipped = 0;
  while (buf->Length() > rest) {
    uint16_t attr_type;
    uint16_t attr_length;
    if (!buf->ReadUInt16(&attr_type) || !buf->ReadUInt16(&attr_length)) return false;
    // The attribute's header may itself have run past the end of the message. That is tested
    // first, since the subtraction would otherwise wrap to a huge number and let any length
    // through.
    if (buf->Length() < rest || attr_length > buf->Length() - rest) return false;
    auto attr = StunAttribute::Create(attr_type, attr_length);
    if (!attr) {
      // Types in the optional range that we do not know are skipped, as
      // standard servers add some of their own (a server name, for one).
      if (attr_type < kStunOptionalAttributeStart || ClassOf(attr_type) != AttrClass::kNone) {
        // An unknown type below the optional range fails the whole message, and so does a known
        // type with a bad length, even in the optional range.
        return false;
      }
      std::string ignored;
      if (!buf->ReadString(&ignored, attr_length)) return false;
      // Counts the header too: in a message of length 20, a skipped attribute with 8 bytes of
      // value takes 12, and length_ ends as 8.
      skipped += 4u + attr_length;
      continue;
    }
    if (!attr->Read(buf)) return false;
    attrs_.push_back(std::move(attr));
  }
  if (buf->Length() != rest) return false;
  // The length counts what the message holds, so that it writes back whole.
  length_ = static_cast<uint16_t>(length_ - skipped);
  return true;
}

// Writes the stored lengths without working them out again, and adds no padding between
// attributes, just as Read expects none.
void StunMessage::Write(talk_base::ByteBuffer* buf) const {
  buf->WriteUInt16(type_);
  buf->WriteUInt16(length_);
  buf->WriteString(transaction_id_);
  for (const auto& attr : attrs_) {
    buf->WriteUInt16(attr->type());
    buf->WriteUInt16(attr->length());
    attr->Write(buf);
  }
}

// Any type not listed, a binding request included, gets the binding response; the function cannot
// report an unknown request.
uint16_t GetStunResponseType(uint16_t request_type) {
  switch (request_type) {
    case STUN_SHARED_SECRET_REQUEST:
      return STUN_SHARED_SECRET_RESPONSE;
    case STUN_ALLOCATE_REQUEST:
      return STUN_ALLOCATE_RESPONSE;
    case STUN_SEND_REQUEST:
      return STUN_SEND_RESPONSE;
    default:
      return STUN_BINDING_RESPONSE;
  }
}

// Falls back to the binding error in the same way, so a new request type needs a case in both
// functions.
uint16_t GetStunErrorResponseType(uint16_t request_type) {
  switch (request_type) {
    case STUN_SHARED_SECRET_REQUEST:
      return STUN_SHARED_SECRET_ERROR_RESPONSE;
    case STUN_ALLOCATE_REQUEST:
      return STUN_ALLOCATE_ERROR_RESPONSE;
    case STUN_SEND_REQUEST:
      return STUN_SEND_ERROR_RESPONSE;
    default:
      return STUN_BINDING_ERROR_RESPONSE;
  }
}

}  // namespace cricket
