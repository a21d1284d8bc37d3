// Reads the folder-listing items out of a stanza as a scripted peer printed
// it, for tests that check what a buddy was told.
#ifndef QUORVANE_TESTS_SUPPORT_LISTED_ITEMS_H_
#define QUORVANE_TESTS_SUPPORT_LISTED_ITEMS_H_

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace testing_support {

// The "item" elements of |line| (their attributes in any order), each as
// "name type [size]".
inline std::vector<std::string> ListedItems(const std::string& line) {
  std::vector<std::string> items;
  static const std::regex kItem("<item ([^>]*)/>");
  static const std::regex kAttr("(\\w+)=\"([^\"]*)\"");
  for (std::sregex_iterator it(line.begin(), line.end(), kItem), end; it != end; ++it) {
    std::map<std::string, std::string> attrs;
    const std::string body = (*it)[1];
    for (std::sregex_iterator a(body.begin(), body.end(), kAttr); a != end; ++a) {
      attrs[(*a)[1]] = (*a)[2];
    }
    std::string item = attrs["name"] + " " + attrs["type"];
    if (attrs.count("size")) item += " " + attrs["size"];
    items.push_back(item);
  }
  return items;
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_LISTED_ITEMS_H_
