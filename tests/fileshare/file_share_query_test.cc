// The folder-listing query stanzas as they are built and read: the item
// list of an answer (folders without a size, files with the low 32 bits of
// theirs as a signed number), requests, and what a reader makes of stanzas
// that are not quite right.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "fileshare/file_share_out_task.h"
#include "fileshare/file_share_query.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xml_printer.h"
#include "tests/support/stanza_text.h"

namespace {

using buzz::FileShareRequest;
using buzz::SharedItemStrt;
using platform::FileFindData;

// The rows sit on both sides of each wrap point. Below 2^31 the text is the plain number; from
// 2^31 to 2^32 - 1 it is the size minus 2^32, so 0x80000005, which is 2147483653, becomes
// 2147483653 - 4294967296 = -2147483643; from 2^32 on the higher bits drop out, so 2^32 + 7 reads
// "7", the same text as a size of 7.
TEST(FileShareQueryTest, ListedSizesAreTheLow32BitsReadAsSigned) {
  struct Case {
    uint64_t size;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1200, "1200"},
      {0x7fffffffull, "2147483647"},
      {0x80000000ull, "-2147483648"},
      {0x80000005ull, "-2147483643"},
      {0xffffffffull, "-1"},
      {0x100000000ull + 7, "7"},
  };
  for (const Case& c : cases) EXPECT_EQ(buzz::FormatListedSize(c.size), c.text) << c.size;
}

TEST(FileShareQueryTest, AnItemListIsReadBackAsItWasBuilt) {
  // The folder with size 4096 shows that the directory attribute, not a zero size, decides whether
  // a size is written. Its name needs escaping in XML, and big.iso has the smallest size that
  // turns negative.
  const std::list<FileFindData> entries = {
      {platform::kFileAttributeDirectory, 0, "Albums"},
      {platform::kFileAttributeDirectory, 4096, "sub <&>"},
      {0, 1200, "notes.txt"},
      {0, 0x80000000ull, "big.iso"},
  };
  std::unique_ptr<buzz::XmlElement> query = buzz::BuildItemListQuery(entries);
  // The text is compared whole, so the order of the entries and of the attributes within an item
  // is part of what is pinned here.
  EXPECT_EQ(buzz::XmlToString(*query),
            "<query xmlns=\"quorvane:iq:fileshare\">"
            "<item name=\"Albums\" type=\"folder\"/>"
            "<item name=\"sub &lt;&amp;&gt;\" type=\"folder\"/>"
            "<item name=\"notes.txt\" type=\"file\" size=\"1200\"/>"
            "<item name=\"big.iso\" type=\"file\" size=\"-2147483648\"/></query>");
  std::list<SharedItemStrt> files;
  std::list<std::string> folders;
  // The built element is read directly, not parsed again from the text above. Files and folders
  // land in separate lists, each in its built order, and a size stays the text it was sent as.
  buzz::ReadItemList(*query, &files, &folders);
  EXPECT_EQ(folders, (std::list<std::string>{"Albums", "sub <&>"}));
  // This stops the test before front() and back(), which are undefined on an empty list.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.front().name, "notes.txt");
  EXPECT_EQ(files.front().size, "1200");
  EXPECT_EQ(files.back().size, "-2147483648");
}

TEST(FileShareQueryTest, RequestsAreBuiltAndReadByWhatFollowsThePath) {
  EXPECT_EQ(buzz::XmlToString(*buzz::BuildListRequestQuery("/share/a b")),
            "<query xmlns=\"quorvane:iq:fileshare\"><path>/share/a b</path><list/></query>");
  EXPECT_EQ(buzz::XmlToString(*buzz::BuildShareItemRequestQuery("x")),
            "<query xmlns=\"quorvane:iq:fileshare\"><path>x</path><shareitem/></query>");

  struct Case {
    const char* stanza;
    FileShareRequest::Kind kind;
    // An empty path is expected alike for one that is absent, holds child elements or is in a
    // foreign namespace. Kind and path are read independently: either can be found without the
    // other.
    const char* path;
  } cases[] = {
      {"<iq type='get'><query xmlns='quorvane:iq:fileshare'><path>/s</path><list/></query></iq>",
       FileShareRequest::kList, "/s"},
      {"<iq type='get'><query xmlns='quorvane:iq:fileshare'><list/><path>/s</path></query></iq>",
       FileShareRequest::kList, "/s"},
      {"<iq type='get'><query xmlns='quorvane:iq:fileshare'><list/></query></iq>",
       FileShareRequest::kList, ""},
      {"<iq type='get'><query xmlns='quorvane:iq:fileshare'><path>/s</path><shareitem/></query></iq>",
       FileShareRequest::kShareItem, "/s"},
      // Both: the list wins.
      {"<iq type='get'><query xmlns='quorvane:iq:fileshare'><shareitem/><list/></query></iq>",
       FileShareRequest::kList, ""},
      {"<iq type='get'><query xmlns='quorvane:iq:fileshare'><path>/s</path></query></iq>",
       FileShareRequest::kNone, "/s"},
      // A path that is not plain text reads as none.
      {"<iq type='get'><query xmlns='quorvane:iq:fileshare'><path>a<b/>c</path><list/></query></iq>",
       FileShareRequest::kList, ""},
      // Children in another namespace are not the protocol's.
      {"<iq type='get'><query xmlns='quorvane:iq:fileshare'><path xmlns='x'>/s</path>"
       "<list xmlns='x'/></query></iq>",
       FileShareRequest::kNone, ""},
      {"<iq type='get'><query xmlns='jabber:iq:version'><path>/s</path><list/></query></iq>",
       FileShareRequest::kNone, ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<buzz::XmlElement> stanza = testing_support::ParseStanza(c.stanza);
    ASSERT_TRUE(stanza) << c.stanza;
    FileShareRequest request = buzz::ReadFileShareRequest(*stanza);
    EXPECT_EQ(request.kind, c.kind) << c.stanza;
    EXPECT_EQ(request.path, c.path) << c.stanza;
  }
}

// The two ids are compared with each other and not with fixed numbers, since ids taken earlier in
// the same process may have moved the count on.
TEST(FileShareQueryTest, RequestIdsCountUpInTheOrderTheyAreTaken) {
  const std::string first = buzz::FileShareOutTask::NextRequestId();
  const std::string second = buzz::FileShareOutTask::NextRequestId();
  // The prefix is nine characters long, which is why substr(9) below leaves just the number: after
  // "fileshare12" the next id must end in 13.
  ASSERT_TRUE(first.starts_with("fileshare")) << first;
  EXPECT_EQ(std::stoi(second.substr(9)), std::stoi(first.substr(9)) + 1);
}

}  // namespace
