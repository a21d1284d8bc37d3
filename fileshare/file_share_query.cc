// Building and reading the folder-listing query stanzas.
#include "fileshare/file_share_query.h"

#include "net/xmpp/constants.h"

namespace buzz {

namespace {

// Both request kinds share this shape and differ only in the last, empty element, which
// ReadFileShareRequest looks for to tell them apart. An empty |path| still gets its "path"
// element.
std::unique_ptr<XmlElement> BuildPathRequest(const std::string& path, const QName& request) {
  auto query = std::make_unique<XmlElement>(QN_FILESHARE_QUERY, true);
  auto* path_element = new XmlElement(QN_FILESHARE_PATH);
  path_element->SetBodyText(path);
  query->AddElement(path_element);
  query->AddElement(new XmlElement(request));
  return query;
}

}  // namespace

std::string FormatListedSize(uint64_t size) {
  // The first cast drops the high 32 bits, the second reads the rest as signed: 2147483648 becomes
  // "-2147483648", and 4294967301 (4 GiB and 5 bytes) becomes "5".
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(size)));
}

std::unique_ptr<XmlElement> BuildListRequestQuery(const std::string& path) {
  return BuildPathRequest(path, QN_FILESHARE_LIST);
}

std::unique_ptr<XmlElement> BuildShareItemRequestQuery(const std::string& path) {
  return BuildPathRequest(path, QN_FILESHARE_SHAREITEM);
}

// No entries give a "query" without items, which is also what FileSharePushTask answers when its
// listener fills in nothing.
std::unique_ptr<XmlElement> BuildItemListQuery(const std::list<platform::FileFindData>& entries) {
  auto query = std::make_unique<XmlElement>(QN_FILESHARE_QUERY, true);
  for (const platform::FileFindData& entry : entries) {
    auto* item = new XmlElement(QN_FILESHARE_ITEM);
    item->AddAttr(QN_NAME, entry.name);
    if (entry.IsDirectory()) {
      // A folder goes out without a size, and ReadItemList reads only its name back.
      item->AddAttr(QN_TYPE, STR_FOLDER);
    } else {
      item->AddAttr(QN_TYPE, STR_FILE);
      item->AddAttr(QN_SIZE, FormatListedSize(entry.size));
    }
    query->AddElement(item);
  }
  return query;
}

FileShareRequest ReadFileShareRequest(const XmlElement& iq) {
  FileShareRequest request;
  const XmlElement* query = iq.FirstNamed(QN_FILESHARE_QUERY);
  if (!query) return request;
  // Read before the kind is known, so a request of kind kNone can still carry a path.
  request.path = query->TextNamed(QN_FILESHARE_PATH);
  // "list" is looked for first and wins when a query holds both elements.
  if (query->FirstNamed(QN_FILESHARE_LIST)) {
    request.kind = FileShareRequest::kList;
  } else if (query->FirstNamed(QN_FILESHARE_SHAREITEM)) {
    request.kind = FileShareRequest::kShareItem;
  }
  return request;
}

void ReadItemList(const XmlElement& query, std::list<SharedItemStrt>* files,
                  std::list<std::string>* folders) {
  // Appends without clearing, so the caller passes empty lists, as FileShareOutTask does. Order is
  // kept within files and within folders, but not between the two.
  for (const XmlElement* item = query.FirstNamed(QN_FILESHARE_ITEM); item;
       item = item->NextNamed(QN_FILESHARE_ITEM)) {
    if (item->GetAttr(QN_TYPE) == STR_FOLDER) {
      folders->push_back(item->GetAttr(QN_NAME));
    } else {
      // The size stays text and is not checked: it can be negative, as FormatListedSize writes it,
      // or whatever else the peer sent.
      files->push_back(SharedItemStrt{item->GetAttr(QN_NAME), item->GetAttr(QN_SIZE)});
    }
  }
}

}  // namespace buzz
