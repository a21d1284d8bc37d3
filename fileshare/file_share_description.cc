// Writing and reading the share description element.
#include "fileshare/file_share_description.h"

#include <cstdlib>

#include "net/base/md5.h"
#include "net/base/random.h"

namespace cricket {

// Converts a share description between its struct and the XML element sent in an offer. The
// element has a manifest of files and folders and a protocol part with the HTTP path prefixes; the
// writer and the parser use the same names, so what one writes the other reads back. Parsing has
// three outcomes: a filled description, an empty one when the required parts are missing, and null
// with a reason when a name or path is refused.
const std::string NS_FILE_SHARE("http://www.google.com/session/share");

namespace {

// These names are built from NS_FILE_SHARE during static initialization, which runs in order
// within a file, so the namespace string has to stay defined above them.
const buzz::QName QN_SHARE_DESCRIPTION(true, NS_FILE_SHARE, "description");
const buzz::QName QN_SHARE_MANIFEST(true, NS_FILE_SHARE, "manifest");
const buzz::QName QN_SHARE_FILE(true, NS_FILE_SHARE, "file");
const buzz::QName QN_SHARE_FOLDER(true, NS_FILE_SHARE, "folder");
const buzz::QName QN_SHARE_NAME(true, NS_FILE_SHARE, "name");
const buzz::QName QN_SHARE_IMAGE(true, NS_FILE_SHARE, "image");
const buzz::QName QN_SHARE_PROTOCOL(true, NS_FILE_SHARE, "protocol");
const buzz::QName QN_SHARE_HTTP(true, NS_FILE_SHARE, "http");
const buzz::QName QN_SHARE_URL(true, NS_FILE_SHARE, "url");
const buzz::QName QA_SIZE(true, "", "size");
const buzz::QName QA_WIDTH(true, "", "width");
const buzz::QName QA_HEIGHT(true, "", "height");
const buzz::QName QA_NAME(true, "", "name");

const char kSourcePath[] = "source-path";
const char kPreviewPath[] = "preview-path";

// Pictures outside this range travel as plain files.
constexpr int32_t kMinImageSide = 16;
constexpr int32_t kMaxImageSide = 32768;

// The unsigned parameter also rejects negative sides: an int32_t of -1 converts to a huge value,
// far above the upper limit.
bool IsImageSide(uint64_t side) { return side >= kMinImageSide && side <= kMaxImageSide; }

// Leading decimal digits, 0 when there are none; saturates rather than wraps.
uint64_t ReadDecimal(const std::string& text) {
  // Reading stops at the first character that is not a digit: "12a3" gives 12, while "-5" and an
  // empty text give 0.
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since the product itself could wrap. The largest result is
    // UINT64_MAX - 1, so UINT64_MAX never comes out of a text.
    if (value > (UINT64_MAX - 1 - digit) / 10) return UINT64_MAX - 1;
    value = value * 10 + digit;
  }
  return value;
}

// The child is attached to |parent| before it is filled in; the returned pointer is for adding
// attributes, text and further children.
buzz::XmlElement* NewChild(buzz::XmlElement* parent, const buzz::QName& name) {
  auto* child = new buzz::XmlElement(name);
  parent->AddElement(child);
  return child;
}

void AddUrl(buzz::XmlElement* http, const char* name, const std::string& path) {
  // An empty path writes no element, and the parser leaves the field empty when it finds none, so
  // both sides agree.
  if (path.empty()) return;
  buzz::XmlElement* url = NewChild(http, QN_SHARE_URL);
  url->AddAttr(QA_NAME, name);
  url->SetBodyText(path);
}

// Null is what tells a refusal from an empty description. |refusal| may be null when the caller
// does not want the reason.
std::unique_ptr<FileShareDescription> Refuse(std::string* refusal, const std::string& why) {
  if (refusal) *refusal = why;
  return nullptr;
}

}  // namespace

// Gives "/temporary/", 32 hexadecimal digits and a closing slash. The digest turns the random text
// into characters that IsSafeSharePathPrefix accepts, and the random part keeps the prefixes of
// different shares apart.
std::string MakeSharePathPrefix() {
  return "/temporary/" + talk_base::MD5HexDigest(talk_base::CreateRandomString(32)) + "/";
}

bool IsSafeSharePathPrefix(const std::string& prefix) {
  if (prefix.empty() || prefix[0] != '/') return false;
  // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, are not negative
  // and mistaken for control characters. "/a b" fails because of its space; "/temporary/x/"
  // passes.
  for (unsigned char c : prefix) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

buzz::XmlElement* WriteFileShareDescription(const FileShareDescription& description) {
  auto* root = new buzz::XmlElement(QN_SHARE_DESCRIPTION, true);
  buzz::XmlElement* manifest = NewChild(root, QN_SHARE_MANIFEST);
  for (const FileShareManifest::Item& item : description.manifest.items()) {
    const bool folder = item.type == FileShareManifest::T_FOLDER;
    if (!folder && item.type != FileShareManifest::T_FILE &&
        item.type != FileShareManifest::T_IMAGE) {
      continue;
    }
    buzz::XmlElement* entry = NewChild(manifest, folder ? QN_SHARE_FOLDER : QN_SHARE_FILE);
    // A missing size attribute stands for an unknown size, and the parser turns it back into
    // SIZE_UNKNOWN.
    if (item.size != FileShareManifest::SIZE_UNKNOWN) {
      entry->AddAttr(QA_SIZE, std::to_string(item.size));
    }
    NewChild(entry, QN_SHARE_NAME)->SetBodyText(item.name);
    // A picture with a side out of range gets no image element, so the receiver reads it as a
    // plain file: 8 by 600 fails because 8 is below 16.
    if (item.type == FileShareManifest::T_IMAGE && IsImageSide(item.width) &&
        IsImageSide(item.height)) {
      buzz::XmlElement* image = NewChild(entry, QN_SHARE_IMAGE);
      image->AddAttr(QA_WIDTH, std::to_string(item.width));
      image->AddAttr(QA_HEIGHT, std::to_string(item.height));
    }
  }
  buzz::XmlElement* protocol = NewChild(root, QN_SHARE_PROTOCOL);
  if (description.supports_http) {
    buzz::XmlElement* http = NewChild(protocol, QN_SHARE_HTTP);
    AddUrl(http, kSourcePath, description.source_path);
    AddUrl(http, kPreviewPath, description.preview_path);
  }
  return root;
}

// An element that is null, has another name, or lacks the manifest or protocol gives an empty
// description, not null. Callers must therefore handle a result without items as well as a
// refusal.
std::unique_ptr<FileShareDescription> ParseFileShareDescription(const buzz::XmlElement* element,
                                                                std::string* refusal) {
  auto description = std::make_unique<FileShareDescription>();
  if (element == nullptr || element->Name() != QN_SHARE_DESCRIPTION) return description;
  const buzz::XmlElement* manifest = element->FirstNamed(QN_SHARE_MANIFEST);
  const buzz::XmlElement* protocol = element->FirstNamed(QN_SHARE_PROTOCOL);
  if (manifest == nullptr || protocol == nullptr) return description;

  for (const buzz::XmlElement* entry = manifest->FirstElement(); entry != nullptr;
       entry = entry->NextElement()) {
    const bool folder = entry->Name() == QN_SHARE_FOLDER;
    if (!folder && entry->Name() != QN_SHARE_FILE) continue;
    const buzz::XmlElement* name_element = entry->FirstNamed(QN_SHARE_NAME);
    const std::string name = name_element ? name_element->BodyText() : std::string();
    // A name is a file name in the receiver's folder: anything that could
    // reach elsewhere makes the whole offer suspect.
    if (!IsSingleComponentName(name)) return Refuse(refusal, "item name is not one component");
    // No size attribute means unknown, but one that does not start with a digit reads as 0.
    const uint64_t size = entry->HasAttr(QA_SIZE) ? ReadDecimal(entry->GetAttr(QA_SIZE))
                                                  : FileShareManifest::SIZE_UNKNOWN;
    if (folder) {
      description->manifest.AddFolder(name, size);
      continue;
    }
    const buzz::XmlElement* image = entry->FirstNamed(QN_SHARE_IMAGE);
    if (image && image->HasAttr(QA_WIDTH) && image->HasAttr(QA_HEIGHT)) {
      const uint64_t width = ReadDecimal(image->GetAttr(QA_WIDTH));
      const uint64_t height = ReadDecimal(image->GetAttr(QA_HEIGHT));
      // The range check also makes the casts to int32_t lossless. A picture that fails it, or
      // lacks a side, falls through and is added as a plain file.
      if (IsImageSide(width) && IsImageSide(height)) {
        description->manifest.AddImage(name, size, static_cast<int32_t>(width),
                                       static_cast<int32_t>(height));
        continue;
      }
    }
    description->manifest.AddFile(name, size);
  }

  const buzz::XmlElement* http = protocol->FirstNamed(QN_SHARE_HTTP);
  // The items are kept, but supports_http stays false and both prefixes stay empty.
  if (http == nullptr) return description;
  description->supports_http = true;
  for (const buzz::XmlElement* url = http->FirstNamed(QN_SHARE_URL); url != nullptr;
       url = url->NextNamed(QN_SHARE_URL)) {
    const std::string& which = url->GetAttr(QA_NAME);
    std::string* target = which == kSourcePath    ? &description->source_path
                          : which == kPreviewPath ? &description->preview_path
                                                  : nullptr;
    // URLs with other names are ignored, and if a name is repeated the last one counts.
    if (target) *target = url->BodyText();
  }
  // Checked after the loop, on the values that were finally kept. An empty prefix is allowed, as
  // either may be left out, but one bad prefix refuses the whole offer.
  for (const std::string* prefix : {&description->source_path, &description->preview_path}) {
    if (!prefix->empty() && !IsSafeSharePathPrefix(*prefix)) {
      return Refuse(refusal, "path prefix is not a plain absolute path");
    }
  }
  return description;
}

}  // namespace cricket
