// The share description's XML form both ways, the manifest's totals, the
// checks on what a peer may name, and the size texts of an offer.
#include "fileshare/file_share_description.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fileshare/file_share_client.h"
#include "fileshare/file_share_session.h"
#include "net/xmpp/xml_printer.h"
#include "tests/support/stanza_text.h"

namespace {

using cricket::FileShareDescription;
using cricket::FileShareManifest;

// The caller owns the tree. Where the call sits inside a longer expression, the tree lasts until
// that statement ends.
std::unique_ptr<buzz::XmlElement> Parse(const std::string& text) {
  return testing_support::ParseStanza(text);
}

// Both arguments are pasted in as raw markup, so they must be well formed and escaped already. The
// empty protocol element is the default because a description without one reads back with no items
// at all.
std::string Share(const std::string& manifest, const std::string& protocol = "<protocol/>") {
  return "<description xmlns='http://www.google.com/session/share'><manifest>" + manifest +
         "</manifest>" + protocol + "</description>";
}

// The unique_ptr takes over the raw element the writer returns. The element tree goes straight to
// the parser without being printed as text, so this checks the mapping to elements and back, not
// XML escaping.
std::unique_ptr<FileShareDescription> RoundTrip(const FileShareDescription& in) {
  std::unique_ptr<buzz::XmlElement> element(cricket::WriteFileShareDescription(in));
  return cricket::ParseFileShareDescription(element.get());
}

TEST(FileShareDescriptionTest, WrittenDescriptionsReadBackAsWritten) {
  FileShareDescription in;
  in.supports_http = true;
  in.source_path = cricket::MakeSharePathPrefix();
  in.preview_path = cricket::MakeSharePathPrefix();
  // A size of zero and an unknown size sit side by side, because they have to stay distinct on the
  // way through.
  in.manifest.AddFile("empty.txt", 0);
  in.manifest.AddFile("unknown.bin", FileShareManifest::SIZE_UNKNOWN);
  // 6 << 30 is 6442450944; kept in 32 bits it would come back as 2147483648.
  in.manifest.AddFile("huge.iso", 6ull << 30);  // past 4 GiB
  // The arguments are name, size, width and height. Sides of 32768 and 16 are the outermost ones
  // that still travel as a picture; the next test oversteps each by one.
  in.manifest.AddImage("tall.png", 100, 32768, 16);
  in.manifest.AddFolder("Photos & more", FileShareManifest::SIZE_UNKNOWN);
  // The two escaped bytes are one UTF-8 letter. Space, # and % have meanings of their own in a
  // URL, yet the name must come back exactly as it was given.
  in.manifest.AddFile("na\xC3\xAFve #1 100%.txt", 5);
  std::unique_ptr<FileShareDescription> out = RoundTrip(in);
  ASSERT_TRUE(out);
  EXPECT_EQ(in.manifest, out->manifest);
  EXPECT_TRUE(out->supports_http);
  EXPECT_EQ(in.source_path, out->source_path);
  EXPECT_EQ(in.preview_path, out->preview_path);
  // The prefix is what tells a content request from a preview request, so two calls must not give
  // the same one.
  EXPECT_NE(in.source_path, in.preview_path);
  // 44 characters: 11 is the length of "/temporary/", then come 32 more and a closing slash.
  EXPECT_EQ(11u + 32 + 1, in.source_path.size());
}

TEST(FileShareDescriptionTest, PicturesOutsideTheSideRangeTravelAsFiles) {
  FileShareDescription in;
  // One bad side is enough: 15 is one below the smallest side and 32769 one above the largest,
  // while the other side is a valid 100.
  in.manifest.AddImage("narrow.png", 10, 15, 100);
  in.manifest.AddImage("wide.png", 10, 32769, 100);
  std::unique_ptr<FileShareDescription> out = RoundTrip(in);
  // Neither picture is dropped. Each keeps its place in the manifest and loses only its picture
  // type and its sides.
  ASSERT_EQ(2u, out->manifest.GetItemCount());
  for (const auto& item : out->manifest.items()) {
    EXPECT_EQ(FileShareManifest::T_FILE, item.type) << item.name;
    EXPECT_EQ(0, item.width);
  }
  // Without http nothing of the paths is written.
  in.source_path = "/a/";
  std::unique_ptr<buzz::XmlElement> element(cricket::WriteFileShareDescription(in));
  // The protocol element must still be there, only empty: a reader finds no items in a description
  // that lacks it.
  EXPECT_EQ(nullptr, element->FirstNamed(buzz::QName(true, cricket::NS_FILE_SHARE, "protocol"))
                         ->FirstElement());
}

TEST(FileShareDescriptionTest, ParsingTakesWhatIsWellFormedAndSkipsTheRest) {
  // Every case must give a description, even one with nothing usable in it. Null is kept for
  // offers that are refused, as in the next two tests.
  struct Case {
    const char* what;
    std::string xml;
    size_t items;
    bool http;
    std::string source;
  } cases[] = {
      {"no protocol: no items", "<description xmlns='http://www.google.com/session/share'>"
                                "<manifest><file><name>a</name></file></manifest></description>",
       0, false, ""},
      {"protocol without http", Share("<file size='3'><name>a</name></file>"), 1, false, ""},
      {"unknown elements skipped", Share("<link><name>a</name></link><file><name>b</name></file>"),
       1, false, ""},
      {"image without height is a file",
       Share("<file><name>a.png</name><image width='100'/></file>"), 1, false, ""},
      {"unknown url name ignored, last source wins",
       Share("<file><name>a</name></file>",
             "<protocol><http><url name='other'>/x/</url><url name='source-path'>/1/</url>"
             "<url name='source-path'>/2/</url></http></protocol>"),
       1, true, "/2/"},
      {"wrong namespace", "<description xmlns='urn:other'><manifest/><protocol/></description>", 0,
       false, ""},
  };
  for (const Case& c : cases) {
    auto element = Parse(c.xml);
    ASSERT_TRUE(element) << c.what;
    auto out = cricket::ParseFileShareDescription(element.get());
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(c.items, out->manifest.GetItemCount()) << c.what;
    EXPECT_EQ(c.http, out->supports_http) << c.what;
    EXPECT_EQ(c.source, out->source_path) << c.what;
  }
  // The element tree is a temporary, gone once this statement ends, so the checks below read what
  // the description holds itself. Digits are read up to the first other character, so "12abc"
  // gives 12, and a missing size is unknown, not zero.
  auto sized = cricket::ParseFileShareDescription(
      Parse(Share("<file size='12abc'><name>a</name></file><folder><name>b</name></folder>")).get());
  EXPECT_EQ(12u, sized->manifest.item(0).size);
  EXPECT_EQ(FileShareManifest::SIZE_UNKNOWN, sized->manifest.item(1).size);
}

TEST(FileShareDescriptionTest, AnOfferNamingMoreThanOneComponentIsRefusedWhole) {
  // The backslash counts as a separator too, whatever the platform the test runs on.
  const char* names[] = {"", ".", "..", "../x", "a/b", "a\\b", "/etc"};
  for (const char* name : names) {
    std::string refusal;
    // The first item is valid in each round, so a null result shows that one bad name brings down
    // the whole offer instead of being skipped.
    auto out = cricket::ParseFileShareDescription(
        Parse(Share("<file><name>ok</name></file><file><name>" + std::string(name) +
                    "</name></file>"))
            .get(),
        &refusal);
    EXPECT_FALSE(out) << "'" << name << "'";
    EXPECT_FALSE(refusal.empty());
  }
  // A missing name is refused just like an empty one. The refusal text is optional and left out
  // here.
  auto missing_name =
      cricket::ParseFileShareDescription(Parse(Share("<file size='1'/>")).get());
  EXPECT_FALSE(missing_name);
  // The explicit length keeps the zero byte inside the string; built from the bare literal it
  // would end after "a", which is a different name.
  EXPECT_FALSE(cricket::IsSingleComponentName(std::string("a\0b", 3)));
  // Only one dot or two are special; three make an ordinary file name.
  EXPECT_TRUE(cricket::IsSingleComponentName("..."));
}

TEST(FileShareDescriptionTest, PrefixesThatCouldBendARequestLineAreRefused) {
  // A request line is split at spaces and ends at a line break, so the third prefix would add a
  // header of its own. The first lacks the leading slash, and the last holds the DEL control
  // character.
  const char* bad[] = {"relative/", "/a b/", "/a\r\nHost: x/", "/a\tb/", "/\x7f/"};
  for (const char* prefix : bad) {
    EXPECT_FALSE(cricket::IsSafeSharePathPrefix(prefix)) << prefix;
    // An unknown url name is ignored, but a bad prefix under a known name refuses the whole
    // description.
    auto out = cricket::ParseFileShareDescription(
        Parse(Share("<file><name>a</name></file>",
                    "<protocol><http><url name='preview-path'>" + std::string(prefix) +
                        "</url></http></protocol>"))
            .get());
    EXPECT_FALSE(out) << prefix;
  }
  EXPECT_TRUE(cricket::IsSafeSharePathPrefix("/temporary/0123abcd/"));
}

TEST(FileShareManifestTest, TotalsCountUnknownSizesAsOneByte) {
  FileShareManifest manifest;
  // Starts false so that the first check proves the call sets it: an empty manifest has a known
  // total of zero.
  bool known = false;
  EXPECT_EQ(0u, manifest.GetTotalSize(&known));
  EXPECT_TRUE(known);
  manifest.AddFile("a", 10);
  manifest.AddFolder("b", FileShareManifest::SIZE_UNKNOWN);
  EXPECT_EQ(11u, manifest.GetTotalSize(&known));
  EXPECT_FALSE(known);
  manifest.AddImage("c", 5ull << 30, 20, 20);
  // 5368709120 + 11, a sum that no longer fits in 32 bits.
  EXPECT_EQ((5ull << 30) + 11, manifest.GetTotalSize(&known));
  EXPECT_EQ(1u, manifest.GetItemCount(FileShareManifest::T_FILE));
  EXPECT_EQ(1u, manifest.GetItemCount(FileShareManifest::T_IMAGE));
  EXPECT_EQ(1u, manifest.GetItemCount(FileShareManifest::T_FOLDER));
}

// Units are steps of 1024, but the text moves up at 1000 of a unit: 1000 bytes are 0.98 KB, shown
// as "1.0 KB", and 1048576000 bytes are exactly 1000 MB, shown as "1.0 GB".
TEST(FileShareClientTest, SizeTextsMoveUpAUnitBeforeFourDigits) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},      {1, "1 byte"},          {17, "17 bytes"},
      {999, "999 bytes"},  {1000, "1.0 KB"},       {1536, "1.5 KB"},
      {1048576, "1.0 MB"}, {1048576000, "1.0 GB"}, {6ull << 30, "6.0 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(text, FileShareClient::FormatSize(bytes)) << bytes;
}

}  // namespace

namespace {

TEST(ShareRequestTest, ARequestOnlySelectsAnItemOfTheManifestByItsWholeName) {
  FileShareManifest manifest;
  manifest.AddFile("a b.txt", 3);
  manifest.AddImage("pic.png", 3, 100, 100);
  manifest.AddFile("..", 1);  // never offered, but never a path either
  const std::string src = "/temporary/s/", pre = "/temporary/p/";
  // What follows the prefix is decoded once and compared whole: "%20" and "+" both become a space
  // and match item 0, while "..%2Fa b.txt" becomes "../a b.txt", which equals no name.
  struct Case {
    std::string target;
    cricket::ShareRequest::Kind kind;
    size_t index;
    // Preview sides are brought into 1 to 1024, so 2000 becomes 1024 and 0 becomes 1. Zero in the
    // result means the request named no such side, as with "w=1".
    unsigned width, height;
  } cases[] = {
      {"/temporary/s/a%20b.txt", cricket::ShareRequest::kContent, 0, 0, 0},
      {"/temporary/s/a+b.txt", cricket::ShareRequest::kContent, 0, 0, 0},
      {"/temporary/p/pic.png?width=2000&height=0", cricket::ShareRequest::kPreview, 1, 1024, 1},
      {"/temporary/p/pic.png?w=1", cricket::ShareRequest::kPreview, 1, 0, 0},
      {"/temporary/s/pic.png%00", cricket::ShareRequest::kNone, 0, 0, 0},
      {"/temporary/s/..%2Fa b.txt", cricket::ShareRequest::kNone, 0, 0, 0},
      {"/temporary/s/sub/a%20b.txt", cricket::ShareRequest::kNone, 0, 0, 0},
      {"/other/a%20b.txt", cricket::ShareRequest::kNone, 0, 0, 0},
      {"a%20b.txt", cricket::ShareRequest::kNone, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const cricket::ShareRequest r = cricket::ReadShareRequest(c.target, src, pre, manifest);
    EXPECT_EQ(c.kind, r.kind) << c.target;
    // With no item selected, the index and sides carry no meaning and are not compared.
    if (r.kind == cricket::ShareRequest::kNone) continue;
    EXPECT_EQ(c.index, r.index) << c.target;
    EXPECT_EQ(c.width, r.width) << c.target;
    EXPECT_EQ(c.height, r.height) << c.target;
  }
}

}  // namespace
