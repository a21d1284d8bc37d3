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
  // An offer made here: the symbolic links among the chosen items and
  // inside the chosen folders, which are not sent.
  int32_t links_left_out = 0;
  // An offer received that does not fit in the free space of the folder it
  // would go to: "needs 64 MB, 8 MB free in ~/Downloads"; empty otherwise.
  std::string room_short = std::string();
};

#endif  // QUORVANE_FILESHARE_FILE_SHARE_SIZES_H_
