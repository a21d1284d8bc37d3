/*
 * Checks how STUN messages and their attributes turn into bytes and back, by comparing them with
 * wire forms spelled out by hand. Bytes and Header build the expected bytes, while Write and Read
 * pass a message through a ByteBuffer. Expected bytes come from the literals and not from the code
 * under test, so an error that writing and reading share cannot cancel itself out. The attribute
 * table feeds one test that runs each row both ways; the later tests cover lookups, lengths,
 * skipped attributes and input that must be refused.
 */
#include "net/p2p/stun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cricket {
namespace {

// Takes ints so that values above 0x7F can stand in a braced list without narrowing to char. Zero
// bytes are kept, which a plain string literal would cut off. The cast keeps the low eight bits of
// each value.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Must stay 16 characters long: Header appends it to four bytes to make the 20-byte message
// header, and the 19-byte rejection row is cut from that.
const std::string kId = "ABCDEFGHIJKLMNOP";

// Both fields go high byte first, so type 0x0115 becomes 01 15. The length counts what follows the
// 20-byte header, not the header itself.
std::string Header(uint16_t type, uint16_t length) {
  return Bytes({type >> 8, type & 0xFF, length >> 8, length & 0xFF}) + kId;
}

// The string is made from pointer and length because the wire form holds zero bytes.
std::string Write(const StunMessage& msg) {
  talk_base::ByteBuffer buf;
  msg.Write(&buf);
  return std::string(buf.Data(), buf.Length());
}

// Whatever the message leaves unread is lost with the local buffer; a test that cares about the
// rest keeps its own buffer.
bool Read(const std::string& wire, StunMessage* msg) {
  talk_base::ByteBuffer buf(wire.data(), wire.size());
  return msg->Read(&buf);
}

TEST(StunMessageTest, FreshMessageIsTwentyBytesWithDefaultId) {
  StunMessage msg;
  // The default id is sixteen '0' characters (0x30), not sixteen zero bytes.
  EXPECT_EQ(Write(msg), Bytes({0, 0, 0, 0}) + "0000000000000000");
}

// Every message type goes out as its header and comes back unchanged.
TEST(StunMessageTest, EveryMessageTypeRoundTrips) {
  // Requests 1 to 4 have their success at +0x0100 and their error at +0x0110; 0x0115 stands
  // outside that pattern.
  const uint16_t types[] = {0x0001, 0x0101, 0x0111, 0x0002, 0x0102, 0x0112, 0x0003,
                            0x0103, 0x0113, 0x0004, 0x0104, 0x0114, 0x0115};
  for (uint16_t type : types) {
    StunMessage msg;
    msg.SetType(type);
    msg.SetTransactionID(kId);
    EXPECT_EQ(Write(msg), Header(type, 0)) << type;
    StunMessage back;
    ASSERT_TRUE(Read(Header(type, 0), &back)) << type;
    EXPECT_EQ(back.type(), type);
    EXPECT_EQ(back.transaction_id(), kId);
    EXPECT_TRUE(back.attributes().empty());
  }
}

TEST(StunMessageTest, ResponseTypeRule) {
  struct Case { uint16_t request, success, error; };
  // The last two rows are not requests 1 to 4: 0x0115 and 7 both get the pair that belongs to type
  // 1.
  const Case cases[] = {{1, 0x0101, 0x0111}, {2, 0x0102, 0x0112}, {3, 0x0103, 0x0113},
                        {4, 0x0104, 0x0114}, {0x0115, 0x0101, 0x0111}, {7, 0x0101, 0x0111}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetStunResponseType(c.request), c.success) << c.request;
    EXPECT_EQ(GetStunErrorResponseType(c.request), c.error) << c.request;
  }
}

// One golden wire form per attribute type: built, written inside a binding
// request, and read back into an attribute of the same class and value.
struct AttrCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table may not capture anything. Each call
  // makes a fresh attribute, whose ownership then passes to the message.
  std::unique_ptr<StunAttribute> (*build)();
  std::string wire;  // type, length, value
};

// The type must be an address type: CreateAddress gives null for another class, and the setters
// would then run on a null pointer.
std::unique_ptr<StunAttribute> Address(uint16_t type) {
  auto a = StunAttribute::CreateAddress(type);
  a->SetFamily(1);
  a->SetPort(0x1234);
  a->SetIP(0x7F000001);
  return a;
}
// The value is a zero byte, the family, two bytes of port and four of IP: 8 bytes, or 12 with the
// attribute's own header. The sums in later tests count on that 12.
std::string AddressWire(uint16_t type) {
  return Bytes({type >> 8, type & 0xFF, 0, 8, 0, 1, 0x12, 0x34, 0x7F, 0, 0, 1});
}
std::unique_ptr<StunAttribute> UInt32(uint16_t type) {
  auto a = StunAttribute::CreateUInt32(type);
  a->SetValue(0x01020304);
  return a;
}
// Four different bytes, so a swapped byte order would show.
std::string UInt32Wire(uint16_t type) {
  return Bytes({type >> 8, type & 0xFF, 0, 4, 1, 2, 3, 4});
}
std::unique_ptr<StunAttribute> String(uint16_t type, const std::string& bytes) {
  auto a = StunAttribute::CreateByteString(type);
  a->CopyBytes(bytes);
  return a;
}

std::vector<AttrCase> AttrCases() {
  std::vector<AttrCase> cases;
// A macro rather than a helper function: T is a constant named inside the lambda, so nothing is
// captured. A function parameter would need a capture, and the lambda would no longer convert to
// AttrCase::build.
#define ADDR(T) cases.push_back({#T, [] { return Address(T); }, AddressWire(T)})
#define U32(T) cases.push_back({#T, [] { return UInt32(T); }, UInt32Wire(T)})
  ADDR(STUN_ATTR_MAPPED_ADDRESS);
  ADDR(STUN_ATTR_RESPONSE_ADDRESS);
  ADDR(STUN_ATTR_SOURCE_ADDRESS);
  ADDR(STUN_ATTR_CHANGED_ADDRESS);
  ADDR(STUN_ATTR_REFLECTED_FROM);
  ADDR(STUN_ATTR_ALTERNATE_SERVER);
  ADDR(STUN_ATTR_DESTINATION_ADDRESS);
  ADDR(STUN_ATTR_SOURCE_ADDRESS2);
  U32(STUN_ATTR_CHANGE_REQUEST);
  U32(STUN_ATTR_LIFETIME);
  U32(STUN_ATTR_BANDWIDTH);
  U32(STUN_ATTR_OPTIONS);
#undef ADDR
#undef U32
  cases.push_back({"USERNAME", [] { return String(STUN_ATTR_USERNAME, "abcdefgh"); },
                   Bytes({0, 6, 0, 8}) + "abcdefgh"});
  cases.push_back({"PASSWORD", [] { return String(STUN_ATTR_PASSWORD, "pass"); },
                   Bytes({0, 7, 0, 4}) + "pass"});
  cases.push_back({"MESSAGE-INTEGRITY",
                   [] { return String(STUN_ATTR_MESSAGE_INTEGRITY, std::string(20, 'i')); },
                   Bytes({0, 8, 0, 20}) + std::string(20, 'i')});
  cases.push_back({"MAGIC-COOKIE",
                   [] { return String(STUN_ATTR_MAGIC_COOKIE, Bytes({0x72, 0xC6, 0x4B, 0xC6})); },
                   Bytes({0, 0x0F, 0, 4, 0x72, 0xC6, 0x4B, 0xC6})});
  // Three bytes go out with length 3 and no padding, while a PASSWORD of the same size is in the
  // rejection table.
  cases.push_back({"DATA", [] { return String(STUN_ATTR_DATA, "xyz"); },
                   Bytes({0, 0x13, 0, 3}) + "xyz"});
  cases.push_back({"ERROR-CODE",
                   [] {
                     auto a = StunAttribute::CreateErrorCode();
                     // 400 is 0x190, hence the value bytes 0, 0, 1, 0x90. With the 11 characters
                     // of the reason the length is 4 + 11 = 15.
                     a->SetCode(400);
                     a->SetReason(STUN_ERROR_REASON_BAD_REQUEST);
                     // The conversion is spelled out because the lambda's return type is deduced:
                     // returning the derived pointer would give a type that does not fit
                     // AttrCase::build.
                     return std::unique_ptr<StunAttribute>(std::move(a));
                   },
                   Bytes({0, 9, 0, 15, 0, 0, 1, 0x90}) + "BAD REQUEST"});
  cases.push_back({"UNKNOWN-ATTRIBUTES",
                   [] {
                     auto a = StunAttribute::CreateUnknownAttributes();
                     a->AddValue(0x0020);
                     a->AddValue(0x0022);
                     return std::unique_ptr<StunAttribute>(std::move(a));
                   },
                   Bytes({0, 0x0A, 0, 4, 0, 0x20, 0, 0x22})});
  cases.push_back({"TRANSPORT-PREFERENCES",
                   [] {
                     auto a = std::make_unique<StunTransportPrefsAttribute>(
                         STUN_ATTR_TRANSPORT_PREFERENCES, 4);
                     a->SetPreferenceType(2);
                     return std::unique_ptr<StunAttribute>(std::move(a));
                   },
                   Bytes({0, 0x0C, 0, 4, 0, 0, 0, 2})});
  cases.push_back({"TRANSPORT-PREFERENCES preallocated",
                   [] {
                     // Built with length 4, yet written with 12: the address adds its 8 value
                     // bytes without a type and length of their own. The first word is 5, the
                     // preference 1 plus the bit 4 that announces the address. The rejection table
                     // holds both mismatches of that bit and the length.
                     auto a = std::make_unique<StunTransportPrefsAttribute>(
                         STUN_ATTR_TRANSPORT_PREFERENCES, 4);
                     a->SetPreferenceType(1);
                     auto addr = StunAttribute::CreateAddress(STUN_ATTR_SOURCE_ADDRESS);
                     addr->SetFamily(1);
                     addr->SetPort(80);
                     addr->SetIP(0x0A000001);
                     a->SetPreallocateAddress(std::move(addr));
                     return std::unique_ptr<StunAttribute>(std::move(a));
                   },
                   Bytes({0, 0x0C, 0, 12, 0, 0, 0, 5, 0, 1, 0, 80, 10, 0, 0, 1})});
  return cases;
}

TEST(StunMessageTest, EveryAttributeHasItsGoldenWireForm) {
  for (const AttrCase& c : AttrCases()) {
    SCOPED_TRACE(c.name);
    StunMessage msg;
    msg.SetType(STUN_BINDING_REQUEST);
    msg.SetTransactionID(kId);
    msg.AddAttribute(c.build());
    // The message length includes the attribute's header: USERNAME with 8 characters counts 4 + 8
    // = 12.
    const std::string wire = Header(1, static_cast<uint16_t>(c.wire.size())) + c.wire;
    EXPECT_EQ(msg.length(), c.wire.size());
    EXPECT_EQ(Write(msg), wire);

    StunMessage back;
    ASSERT_TRUE(Read(wire, &back));
    ASSERT_EQ(back.attributes().size(), 1u);
    EXPECT_EQ(Write(back), wire);  // same class, same value
  }
}

TEST(StunMessageTest, TypedLookupsAnswerOnlyForTheirClass) {
  StunMessage msg;
  msg.AddAttribute(Address(STUN_ATTR_MAPPED_ADDRESS));
  msg.AddAttribute(String(STUN_ATTR_USERNAME, "abcd"));
  msg.AddAttribute(UInt32(STUN_ATTR_OPTIONS));
  auto err = StunAttribute::CreateErrorCode();
  err->SetCode(430);
  msg.AddAttribute(std::move(err));
  ASSERT_NE(msg.GetAddress(STUN_ATTR_MAPPED_ADDRESS), nullptr);
  EXPECT_EQ(msg.GetAddress(STUN_ATTR_MAPPED_ADDRESS)->port(), 0x1234);
  EXPECT_EQ(msg.GetAddress(STUN_ATTR_USERNAME), nullptr);
  EXPECT_EQ(msg.GetByteString(STUN_ATTR_USERNAME)->bytes(), "abcd");
  EXPECT_EQ(msg.GetByteString(STUN_ATTR_MAPPED_ADDRESS), nullptr);
  EXPECT_EQ(msg.GetUInt32(STUN_ATTR_OPTIONS)->value(), 0x01020304u);
  // LIFETIME is a 32-bit type but was not added, so here null means absent rather than of another
  // class.
  EXPECT_EQ(msg.GetUInt32(STUN_ATTR_LIFETIME), nullptr);
  EXPECT_EQ(msg.GetErrorCode()->code(), 430);
  // The code is split by bytes, not by decimal digits: 430 = 1 * 256 + 174.
  EXPECT_EQ(msg.GetErrorCode()->error_class(), 1);
  EXPECT_EQ(msg.GetErrorCode()->number(), 174);
  // The factories refuse a type that belongs to another class by giving null.
  EXPECT_EQ(StunAttribute::CreateAddress(STUN_ATTR_USERNAME), nullptr);
  EXPECT_EQ(StunAttribute::CreateUInt32(STUN_ATTR_DATA), nullptr);
  EXPECT_EQ(StunAttribute::CreateByteString(STUN_ATTR_LIFETIME), nullptr);
}

TEST(StunMessageTest, AddingAttributesRaisesTheLength) {
  StunMessage msg;
  msg.AddAttribute(String(STUN_ATTR_USERNAME, std::string(32, 'u')));
  // 4 bytes of attribute header and 32 of value; with the message header, 56 bytes are written.
  EXPECT_EQ(msg.length(), 36);
  EXPECT_EQ(Write(msg).size(), 56u);
}

TEST(StunMessageTest, UnpaddedDataIsFollowedDirectlyByTheNextAttribute) {
  // DATA takes 4 + 3 = 7 bytes and the address 12. A reader that skipped a padding byte after
  // "xyz" would start the address one byte late and fail.
  const std::string wire = Header(0x0115, 7 + 12) + Bytes({0, 0x13, 0, 3}) + "xyz" +
                           AddressWire(STUN_ATTR_SOURCE_ADDRESS2);
  StunMessage msg;
  ASSERT_TRUE(Read(wire, &msg));
  EXPECT_EQ(msg.GetByteString(STUN_ATTR_DATA)->bytes(), "xyz");
  EXPECT_EQ(msg.GetAddress(STUN_ATTR_SOURCE_ADDRESS2)->ip(), 0x7F000001u);
}

TEST(StunMessageTest, EmptyListReadsNoValues) {
  StunMessage msg;
  ASSERT_TRUE(Read(Header(0x0111, 4) + Bytes({0, 0x0A, 0, 0}), &msg));
  // GetAttribute returns the base class, and the cast relies on this type having been read as a
  // list. The attribute itself is present; only its list is empty.
  EXPECT_TRUE(static_cast<const StunUInt16ListAttribute*>(
                  msg.GetAttribute(STUN_ATTR_UNKNOWN_ATTRIBUTES))
                  ->values()
                  .empty());
}

// The skipped attribute takes 4 + 9 = 13 bytes, again unpadded, and is not kept in the list. Type
// 0x0020, without the high bit, makes the whole message fail in the rejection table.
TEST(StunMessageTest, UnknownOptionalAttributesAreSkipped) {
  // A server name (0x8022) of 9 bytes between two attributes we know.
  const std::string wire = Header(0x0101, 12 + 13 + 12) + AddressWire(STUN_ATTR_MAPPED_ADDRESS) +
                           Bytes({0x80, 0x22, 0, 9}) + "coturn-99" +
                           AddressWire(STUN_ATTR_SOURCE_ADDRESS);
  StunMessage msg;
  ASSERT_TRUE(Read(wire, &msg));
  EXPECT_EQ(msg.attributes().size(), 2u);
  EXPECT_NE(msg.GetAddress(STUN_ATTR_MAPPED_ADDRESS), nullptr);
  EXPECT_NE(msg.GetAddress(STUN_ATTR_SOURCE_ADDRESS), nullptr);
}

TEST(StunMessageTest, BytesAfterTheMessageStayInTheBuffer) {
  const std::string wire = Header(1, 0) + "tail";
  // Uses its own buffer, since the Read helper would discard the tail this test looks at.
  talk_base::ByteBuffer buf(wire.data(), wire.size());
  StunMessage msg;
  ASSERT_TRUE(msg.Read(&buf));
  EXPECT_EQ(std::string(buf.Data(), buf.Length()), "tail");
}

TEST(StunMessageTest, RejectionTable) {
  struct Case { const char* why; std::string wire; };
  // Apart from the rows about a bad message length or a cut header, the length agrees with the
  // bytes that follow, so the named rule is what refuses the row. In the last row the message
  // length 12 is right (4 + 8), but the attribute claims 10 bytes and only 8 are left.
  const Case cases[] = {
      {"empty", ""},
      {"header of 19 bytes", Header(1, 0).substr(0, 19)},
      {"length past the datagram", Header(1, 8)},
      {"length past the datagram by one", Header(1, 13) + AddressWire(1)},
      {"attributes end before the length", Header(1, 14) + AddressWire(1) + Bytes({0, 0})},
      {"attribute header cut short", Header(1, 2) + Bytes({0, 1})},
      {"attribute header cut by the length", Header(1, 3) + Bytes({0, 6, 0, 0, 0})},
      {"unknown required attribute", Header(1, 8) + Bytes({0, 0x20, 0, 4, 1, 2, 3, 4})},
      {"unknown type 0x7FFF", Header(1, 4) + Bytes({0x7F, 0xFF, 0, 0})},
      {"optional attribute past the message", Header(1, 6) + Bytes({0x80, 0x22, 0, 4, 1, 2})},
      {"USERNAME of 5 bytes", Header(1, 9) + Bytes({0, 6, 0, 5}) + "abcde"},
      {"PASSWORD of 3 bytes", Header(1, 7) + Bytes({0, 7, 0, 3}) + "abc"},
      {"MAGIC-COOKIE of 2 bytes", Header(1, 6) + Bytes({0, 0x0F, 0, 2, 1, 2})},
      {"MESSAGE-INTEGRITY of 16 bytes", Header(1, 20) + Bytes({0, 8, 0, 16}) + std::string(16, 'x')},
      {"ERROR-CODE of 2 bytes", Header(0x111, 6) + Bytes({0, 9, 0, 2, 1, 0x90})},
      {"UNKNOWN-ATTRIBUTES odd", Header(0x111, 7) + Bytes({0, 0x0A, 0, 3, 0, 1, 2})},
      {"TRANSPORT-PREFERENCES of 8 bytes", Header(3, 12) + Bytes({0, 0x0C, 0, 8}) + std::string(8, '\0')},
      {"TRANSPORT-PREFERENCES 12 without preallocate",
       Header(3, 16) + Bytes({0, 0x0C, 0, 12, 0, 0, 0, 1}) + std::string(8, '\0')},
      {"TRANSPORT-PREFERENCES 4 with preallocate", Header(3, 8) + Bytes({0, 0x0C, 0, 4, 0, 0, 0, 4})},
      {"address of 4 bytes", Header(1, 8) + Bytes({0, 1, 0, 4, 0, 1, 0, 1})},
      {"32-bit value of 8 bytes", Header(1, 12) + Bytes({0x80, 1, 0, 8}) + std::string(8, '\0')},
      {"value cut short", Header(1, 12) + Bytes({0, 0x13, 0, 10}) + "abcdefgh"},
  };
  for (const Case& c : cases) {
    StunMessage msg;
    // An EXPECT, so that one row wrongly accepted does not hide the rows after it.
    EXPECT_FALSE(Read(c.wire, &msg)) << c.why;
  }
}

TEST(StunMessageTest, ErrorCodesKeepTheirPlainBinaryEncoding) {
  for (int code : {400, 401, 420, 430, 431, 432, 433, 500, 600}) {
    auto err = StunAttribute::CreateErrorCode();
    err->SetCode(code);
    talk_base::ByteBuffer buf;
    // Writing the attribute alone gives its value without type and length, so the first word read
    // back is the code itself.
    err->Write(&buf);
    uint32_t word = 0;
    ASSERT_TRUE(buf.ReadUInt32(&word));
    // The whole code sits in the word as one number: 420 is 0x000001A4, with no separate field for
    // the hundreds.
    EXPECT_EQ(word, static_cast<uint32_t>(code)) << code;
    EXPECT_EQ(err->code(), code);
  }
}

}  // namespace
}  // namespace cricket
