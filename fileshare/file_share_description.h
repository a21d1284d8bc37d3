// The share namespace's session description: the manifest and the two URL
// path prefixes under which the offering side serves the items and their
// previews, with its XML form.
#ifndef QUORVANE_FILESHARE_FILE_SHARE_DESCRIPTION_H_
#define QUORVANE_FILESHARE_FILE_SHARE_DESCRIPTION_H_

#include <memory>
#include <string>

#include "fileshare/file_share_manifest.h"
#include "net/p2p/session_client.h"
#include "net/xmpp/xml_element.h"

namespace cricket {

// The Jingle session type and description namespace of file sharing.
extern const std::string NS_FILE_SHARE;

class FileShareDescription : public SessionDescription {
 public:
  FileShareManifest manifest;
  bool supports_http = false;
  std::string source_path;
  std::string preview_path;
};

// A fresh prefix: "/temporary/", 32 lower-case hex digits, "/".
std::string MakeSharePathPrefix();

// Whether a path prefix from a peer can stand in a request line: it starts
// with "/" and holds no CR, LF, blank or other control character.
bool IsSafeSharePathPrefix(const std::string& prefix);

// A new "description" element; the caller owns it.
buzz::XmlElement* WriteFileShareDescription(const FileShareDescription& description);

// Reads a received description. Entries of unexpected shape are skipped and
// an element of the wrong name or without "manifest" and "protocol" gives an
// empty description; but an offer that names an item by anything other than
// one path component, or carries a prefix that fails the check above, is
// refused as a whole: null, with the reason in |*refusal| when given.
std::unique_ptr<FileShareDescription> ParseFileShareDescription(const buzz::XmlElement* element,
                                                                std::string* refusal = nullptr);

}  // namespace cricket

#endif  // QUORVANE_FILESHARE_FILE_SHARE_DESCRIPTION_H_
