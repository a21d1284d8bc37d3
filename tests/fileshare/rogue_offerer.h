// An offering side that does not play by the rules: one item, offered as
// the test says and served with whatever body the test chose (cut short,
// too long, a crafted archive). Used in one process against a real
// receiver and, from the test tool, in a process of its own.
#ifndef QUORVANE_TESTS_FILESHARE_ROGUE_OFFERER_H_
#define QUORVANE_TESTS_FILESHARE_ROGUE_OFFERER_H_

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileshare/file_share_description.h"
#include "fileshare/file_share_session_client.h"
#include "net/base/http_server.h"
#include "net/base/memory_stream.h"
#include "net/base/thread.h"
#include "net/p2p/pseudo_tcp_channel.h"
#include "net/p2p/session.h"
#include "net/p2p/session_manager.h"

namespace share_test {

// One tar entry: a ustar header and the data padded to whole blocks.
inline std::string TarEntry(const std::string& name, char type, const std::string& data = "",
                            const std::string& link = "") {
  char header[512] = {};
  std::memcpy(header, name.data(), std::min<size_t>(name.size(), 100));
  std::snprintf(header + 100, 8, "%07o", type == '5' ? 0755 : 0644);
  std::snprintf(header + 108, 8, "%07o", 0);
  std::snprintf(header + 116, 8, "%07o", 0);
  std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(data.size()));
  std::snprintf(header + 136, 12, "%011o", 0);
  header[156] = type;
  std::memcpy(header + 157, link.data(), std::min<size_t>(link.size(), 100));
  std::memcpy(header + 257, "ustar", 6);
  std::memcpy(header + 263, "00", 2);
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  std::snprintf(header + 148, 8, "%06o", sum);
  std::string entry(header, 512);
  entry += data;
  entry.append((512 - data.size() % 512) % 512, '\0');
  return entry;
}

// The end blocks, then zeros up to GNU tar's 10,240-byte record.
inline std::string EndOfArchive(std::string archive) {
  archive.append(1024, '\0');
  archive.append((10240 - archive.size() % 10240) % 10240, '\0');
  return archive;
}

// What the rogue offers: one item as its manifest names it, and the body it
// serves for it.
struct RogueItem {
  std::string name;
  std::string body;
  bool folder = true;
  uint64_t size = cricket::FileShareManifest::SIZE_UNKNOWN;
  // No length and no chunks: the body ends where the connection closes.
  bool close_delimited = false;
  // More items of the same kind in the manifest (they are never fetched).
  size_t extra_items = 0;
};

inline RogueItem Folder(const std::string& name, const std::string& archive) {
  return {name, archive};
}

// The four ways content can come short of the item offered, each with the
// whole item it stands for, one file that item stores (a path under the
// destination) and that file's data. The files carry |length| bytes.
struct ShortShape {
  const char* name;
  RogueItem item;
  RogueItem whole;
  std::string stored;
  std::string stored_data;
};
inline std::vector<ShortShape> ShortShapes(size_t length) {
  const std::string data(length, 'x');
  // A file whose data holds a run of zeros longer than the end blocks.
  const std::string zeros = std::string(600, 'z') + std::string(2048, '\0') + std::string(400, 'z');
  const std::string zero_entry = TarEntry("Photos/", '5') + TarEntry("Photos/z.bin", '0', zeros);
  // A header that lists 2048 bytes over 100 bytes of data.
  std::string short_entry = TarEntry("Photos/s.bin", '0', std::string(100, 's'));
  std::snprintf(short_entry.data() + 124, 12, "%011o", 2048u);
  std::memset(short_entry.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(short_entry[i]);
  std::snprintf(short_entry.data() + 148, 8, "%06o", sum);
  const std::string full_entry = TarEntry("Photos/s.bin", '0', std::string(2048, 's'));
  return {
      {"a body shorter than the offered size",
       {"a.bin", data.substr(0, length * 3 / 5), false, length},
       {"a.bin", data, false, length},
       "a.bin",
       data},
      {"a close-delimited body cut short",
       {"a.bin", data.substr(0, length * 3 / 5), false, length, true},
       {"a.bin", data, false, length, true},
       "a.bin",
       data},
      {"an archive cut after a run of zeros inside a file",
       Folder("Photos", zero_entry.substr(0, 512 + 512 + 2048)),
       Folder("Photos", EndOfArchive(zero_entry)), "Photos/z.bin", zeros},
      {"an entry shorter than its header's size, then end blocks",
       Folder("Photos", TarEntry("Photos/", '5') + short_entry + std::string(1024, '\0')),
       Folder("Photos", TarEntry("Photos/", '5') + full_entry + std::string(1024, '\0')),
       "Photos/s.bin", std::string(2048, 's')},
  };
}

// The offering side played by hand: an offer of |item| written as given,
// served with its body on every stream the receiver asks for.
class RogueOfferer : public sigslot::has_slots {
 public:
  RogueOfferer(cricket::SessionManager* manager, const std::string& me, const std::string& peer,
               const RogueItem& item)
      : manager_(manager), item_(item), client_(manager, buzz::Jid(me), "rogue") {
    manager->AddClient(cricket::NS_FILE_SHARE, &client_);
    session_ = manager->CreateSession(me, cricket::NS_FILE_SHARE);
    session_->SignalInfoMessage.connect(this, &RogueOfferer::OnInfo);
    session_->SignalReceivedTerminateReason.connect(this, &RogueOfferer::OnReason);
    manager->SignalSessionDestroy.connect(this, &RogueOfferer::OnDestroyed);
    server_.SignalHttpRequest.connect(this, &RogueOfferer::OnRequest);
    server_.SignalConnectionClosed.connect(this, &RogueOfferer::OnClosed);
    server_.SignalHttpRequestComplete.connect(this, &RogueOfferer::OnServed);
    auto* description = new cricket::FileShareDescription;
    description->supports_http = true;
    description->source_path = "/s/";
    for (size_t i = 0; i <= item.extra_items; ++i) {
      const std::string name = i == 0 ? item.name : item.name + std::to_string(i);
      if (item.folder) {
        description->manifest.AddFolder(name, item.size);
      } else {
        description->manifest.AddFile(name, item.size);
      }
    }
    session_->Initiate(peer, nullptr, description);
  }
  ~RogueOfferer() override {
    server_.CloseAll(true);
    if (session_) manager_->DestroySession(session_);
    manager_->RemoveClient(cricket::NS_FILE_SHARE);
  }
  void OnInfo(cricket::Session* session, const std::vector<buzz::XmlElement*>& elements) {
    for (const buzz::XmlElement* element : elements) {
      const std::string& name = element->GetAttr(buzz::QName(true, "", "name"));
      if (name.empty()) continue;
      auto* tcp = new cricket::PseudoTcpChannel(talk_base::Thread::Current(), session);
      tcp->Connect(name);
      server_.HandleConnection(std::unique_ptr<talk_base::StreamInterface>(tcp->GetStream()));
    }
  }
  void OnReason(cricket::Session*, const std::string& reason) { terminate_reason = reason; }
  void OnDestroyed(cricket::Session* session) {
    if (session == session_) session_ = nullptr;
  }
  void OnRequest(talk_base::HttpServer* server, talk_base::HttpTransaction* transaction) {
    ++requests;
    auto body = std::make_unique<talk_base::MemoryStream>();
    body->Write(item_.body.data(), item_.body.size(), nullptr, nullptr);
    body->Rewind();
    transaction->response.SetSuccess("application/octet-stream", std::move(body));
    if (item_.close_delimited) {
      transaction->response.ClearHeader(talk_base::HEADER_CONTENT_LENGTH);
      transaction->response.ClearHeader(talk_base::HEADER_TRANSFER_ENCODING);
    }
    server->Respond(transaction);
  }
  void OnServed(talk_base::HttpServer*, talk_base::HttpTransaction*, int) { served = true; }
  void OnClosed(talk_base::HttpServer*, int, talk_base::StreamInterface* stream) {
    talk_base::Thread::Current()->Dispose(stream);
  }
  // The Jingle session, null once it is gone.
  cricket::Session* session() const { return session_; }

  int requests = 0;
  bool served = false;
  // The reason the receiver gave when it ended the session, if any.
  std::string terminate_reason;

 private:
  cricket::SessionManager* manager_;
  RogueItem item_;
  cricket::FileShareSessionClient client_;
  cricket::Session* session_ = nullptr;
  talk_base::HttpServer server_;
};

}  // namespace share_test

#endif  // QUORVANE_TESTS_FILESHARE_ROGUE_OFFERER_H_
