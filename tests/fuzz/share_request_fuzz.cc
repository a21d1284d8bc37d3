// The requests the offering side of a share answers: any request target
// selects either nothing or an item of the offer whose name is exactly the
// target's decoded last component, under one of the offer's two prefixes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fileshare/file_share_session.h"
#include "net/base/stringencode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const cricket::FileShareManifest manifest = [] {
    cricket::FileShareManifest m;
    m.AddFile("report.pdf", 10);
    m.AddImage("a b.png", 10, 64, 64);
    m.AddFolder("Photos", cricket::FileShareManifest::SIZE_UNKNOWN);
    m.AddFile("%41#?.txt", 1);
    return m;
  }();
  static const std::string kSource = "/temporary/0123/";
  static const std::string kPreview = "/temporary/4567/";
  const std::string target(reinterpret_cast<const char*>(data), size);
  const cricket::ShareRequest request =
      cricket::ReadShareRequest(target, kSource, kPreview, manifest);
  if (request.kind == cricket::ShareRequest::kNone) return 0;
  if (request.index >= manifest.GetItemCount()) __builtin_trap();
  const std::string path = target.substr(0, target.find('?'));
  const std::string& prefix = request.kind == cricket::ShareRequest::kPreview ? kPreview : kSource;
  if (path.compare(0, prefix.size(), prefix) != 0) __builtin_trap();
  std::string name = path.substr(prefix.size());
  if (name.find('/') != std::string::npos) __builtin_trap();
  talk_base::TransformString(name, name.size(), name, talk_base::UrlDecode);
  if (name != manifest.item(request.index).name) __builtin_trap();
  if (request.width > 1024 || request.height > 1024) __builtin_trap();
  return 0;
}
