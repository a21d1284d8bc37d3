// What a stranger or a buddy can send to the folder-listing protocol and the
// file-share bot. The input is a stanza, then (after a NUL) chat lines, one
// per line feed. The stanza is read as a query and as an item list, and an
// item list rebuilt from what was read must read back the same. The lines
// drive the bot over a small shared tree with a link out of it: every page
// goes to the buddy, and every offer names a folder inside the tree and
// names without delimiters or "..".
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "app/buddy.h"
#include "app/shared_folder.h"
#include "app/text_conversion.h"
#include "fileshare/file_share_query.h"
#include "net/xmpp/constants.h"
#include "tests/fuzz/fuzz_xml.h"
#include "tests/support/fake_buddy_hub.h"

namespace {

namespace fs = std::filesystem;

std::string g_top;
std::string g_root;

void Check(bool condition) {
  if (!condition) abort();
}

void MakeTree() {
  char pattern[] = "/tmp/quorvane-fuzz-XXXXXX";
  const char* base = mkdtemp(pattern);
  Check(base != nullptr);
  const std::string top = base;
  g_top = top;
  // The fuzzer ends through exit(): the tree goes with the process.
  atexit([] {
    std::error_code ignored;
    fs::remove_all(g_top, ignored);
  });
  setenv("QUORVANE_HOME", (top + "/home").c_str(), 1);
  g_root = top + "/share/";
  for (const char* folder : {"share/a/deep", "share/b", "share/empty", "outside"}) {
    fs::create_directories(top + "/" + folder);
  }
  for (const char* file : {"share/one.txt", "share/a/two.txt", "share/a/deep/three", "outside/secret"}) {
    std::ofstream(top + "/" + file) << "x";
  }
  fs::create_directory_symlink(top + "/outside", top + "/share/out");
}

void FuzzStanza(const char* data, size_t size) {
  std::unique_ptr<buzz::XmlElement> stanza = fuzzing::ParseXml(std::string_view(data, size));
  if (!stanza) return;
  buzz::ReadFileShareRequest(*stanza);
  const buzz::XmlElement* query = stanza->FirstNamed(buzz::QN_FILESHARE_QUERY);
  if (!query) return;
  std::list<buzz::SharedItemStrt> files;
  std::list<std::string> folders;
  buzz::ReadItemList(*query, &files, &folders);
  std::list<platform::FileFindData> entries;
  for (const std::string& name : folders) {
    entries.push_back({platform::kFileAttributeDirectory, 0, name});
  }
  for (const buzz::SharedItemStrt& file : files) entries.push_back({0, 0, file.name});
  std::list<buzz::SharedItemStrt> files_again;
  std::list<std::string> folders_again;
  buzz::ReadItemList(*buzz::BuildItemListQuery(entries), &files_again, &folders_again);
  Check(folders_again == folders);
  Check(files_again.size() == files.size());
}

void FuzzBot(const char* data, size_t size) {
  testing_support::FakeBuddyHub hub;
  testing_support::FakeBuddyAccount account("alice@example.org");
  CBuddy buddy(&hub, buzz::Jid("bob@example.org"), "Bob", &account);
  buddy.SetSharedFolder(Utf8ToCString(g_root));
  const std::string lines(data, size);
  size_t start = 0;
  for (int count = 0; start <= lines.size() && count < 32; ++count) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    buddy.HandleBotCommand(Utf8ToCString(lines.substr(start, end - start)));
    start = end + 1;
  }
  for (const auto& [to, text] : account.bot_messages) Check(to == buzz::Jid("bob@example.org"));
  auto plain_name = [](const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
  };
  for (const auto& offer : account.offers) {
    Check(offer.peer == buzz::Jid("bob@example.org"));
    Check(FolderLiesUnder(Utf8ToCString(offer.base_folder), Utf8ToCString(g_root)));
    for (const std::string& name : offer.files) Check(plain_name(name));
    for (const std::string& name : offer.folders) Check(plain_name(name));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  size_t split = 0;
  while (split < size && text[split] != '\0') ++split;
  FuzzStanza(text, split);
  if (split < size) FuzzBot(text + split + 1, size - split - 1);
  return 0;
}
