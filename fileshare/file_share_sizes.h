// The counts and the size text of one file-share offer, made with the offer
// and owned by whoever receives it.
#ifndef QUORVANE_FILESHARE_FILE_SHARE_SIZES_H_
#define QUORVANE_FILESHARE_FILE_SHARE_SIZES_H_

#include <cstdint>
#include <string>

struct FileShareSizes {
  int32_t files = 0;
  int32_t pictures = 0;
  int32_t folders = 0;
  // "(<size>)" or "(Unknown size)", UTF-8.
  std::string size_text;
};

#endif  // QUORVANE_FILESHARE_FILE_SHARE_SIZES_H_
