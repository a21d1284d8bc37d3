// The share description reader on arbitrary documents, as a peer's offer
// brings them: an offer read is one whose every item is a single path
// component and whose prefixes are plain absolute paths, and it writes back
// and reads again to the same description.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fileshare/file_share_description.h"
#include "tests/fuzz/fuzz_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<buzz::XmlElement> element = fuzzing::ParseXml(data, size);
  if (!element) return 0;
  std::unique_ptr<cricket::FileShareDescription> read = cricket::ParseFileShareDescription(element.get());
  if (!read) return 0;
  for (const auto& item : read->manifest.items()) {
    if (!cricket::IsSingleComponentName(item.name)) __builtin_trap();
  }
  for (const std::string* prefix : {&read->source_path, &read->preview_path}) {
    if (!prefix->empty() && !cricket::IsSafeSharePathPrefix(*prefix)) __builtin_trap();
  }
  std::unique_ptr<buzz::XmlElement> written(cricket::WriteFileShareDescription(*read));
  std::unique_ptr<cricket::FileShareDescription> again = cricket::ParseFileShareDescription(written.get());
  if (!again || !(again->manifest == read->manifest) || again->supports_http != read->supports_http) {
    __builtin_trap();
  }
  if (read->supports_http &&
      (again->source_path != read->source_path || again->preview_path != read->preview_path)) {
    __builtin_trap();
  }
  return 0;
}
