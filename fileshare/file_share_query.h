// The stanzas of the folder-listing query protocol ("quorvane:iq:fileshare"):
// building a request, reading one, building the "item" list of an answer or
// a pushed listing, and reading such a list back.
#ifndef QUORVANE_FILESHARE_FILE_SHARE_QUERY_H_
#define QUORVANE_FILESHARE_FILE_SHARE_QUERY_H_

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "net/xmpp/xml_element.h"
#include "platform/file_find_data.h"

namespace buzz {

// One file of a listing as the asking side reports it: its name and the
// "size" text as received.
struct SharedItemStrt {
  std::string name;
  std::string size;
};

// What a "get" query asks for.
struct FileShareRequest {
  enum Kind { kNone, kList, kShareItem };
  Kind kind = kNone;
  // The "path" text, empty when absent.
  std::string path;
};

// The "size" text of a listed file: its low 32 bits read as a signed number,
// so a file of 2^31 bytes or more shows a negative size. Peers read the
// attribute this way; a wider number would break them.
std::string FormatListedSize(uint64_t size);

// A "query" (namespace declared) with "path" and an empty "list" or
// "shareitem" after it.
std::unique_ptr<XmlElement> BuildListRequestQuery(const std::string& path);
std::unique_ptr<XmlElement> BuildShareItemRequestQuery(const std::string& path);

// A "query" with one "item" per entry, in list order: "name", "type"
// ("folder" or "file") and, for files, "size".
std::unique_ptr<XmlElement> BuildItemListQuery(const std::list<platform::FileFindData>& entries);

// Reads the fileshare "query" child of a "get" iq; kind kNone when there is
// no such child or it asks for neither a list nor an item.
FileShareRequest ReadFileShareRequest(const XmlElement& iq);

// Reads the "item" children of |query|: each "folder" adds its name to
// |folders|, every other item adds {name, size} to |files|.
void ReadItemList(const XmlElement& query, std::list<SharedItemStrt>* files,
                  std::list<std::string>* folders);

}  // namespace buzz

#endif  // QUORVANE_FILESHARE_FILE_SHARE_QUERY_H_
