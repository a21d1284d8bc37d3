// The HTTP server as a process of its own, for the benchmark that loads it
// like nginx: one thread, one socket server, files of one folder served by
// name from an open-file cache (as nginx's open_file_cache keeps them).
//
// usage: http_file_server ROOT
// Listens on 127.0.0.1 (a free port), prints the port on one line, and
// serves until a signal ends it.
#include <netinet/in.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/base/async_socket.h"
#include "net/base/http_server.h"
#include "net/base/open_file_cache.h"
#include "net/base/physical_socket_server.h"
#include "net/base/sigslot.h"
#include "net/base/socket_stream.h"

namespace {

class FileServer : public sigslot::has_slots {
 public:
  FileServer(talk_base::PhysicalSocketServer* ss, std::string root)
      : root_(std::move(root)), listener_(ss->CreateAsyncSocket(SOCK_STREAM)) {
    server_.SignalHttpRequest.connect(this, &FileServer::OnRequest);
    server_.SignalConnectionClosed.connect(this, &FileServer::OnClosed);
    listener_->SignalReadEvent.connect(this, &FileServer::OnAccept);
  }

  int Listen() {
    if (listener_->Bind(talk_base::SocketAddress(INADDR_LOOPBACK, 0)) != 0) return -1;
    if (listener_->Listen(1024) != 0) return -1;
    return listener_->GetLocalAddress().GetPort();
  }

 private:
  void OnAccept(talk_base::AsyncSocket* socket) {
    std::unique_ptr<talk_base::AsyncSocket> accepted = socket->Accept(nullptr);
    if (!accepted) return;
    server_.HandleConnection(std::make_unique<talk_base::SocketStream>(std::move(accepted)));
  }

  void OnRequest(talk_base::HttpServer* server, talk_base::HttpTransaction* t) {
    const std::string& path = t->request.path;
    // Names of the folder only: nothing outside it is reachable.
    bool plain = path.size() > 1 && path[0] == '/' &&
                 path.find('/', 1) == std::string::npos && path.find("..") == std::string::npos;
    std::unique_ptr<talk_base::StreamInterface> file;
    if (plain) {
      full_path_.assign(root_).append(path);
      file = files_.OpenStream(full_path_);
    }
    if (file) {
      t->response.SetSuccess("text/plain", std::move(file));
    } else {
      t->response.SetError(404);
    }
    server->Respond(t);
  }

  // The stream may be raising the event that ended the connection: it goes
  // once the round is over.
  void OnClosed(talk_base::HttpServer*, int, talk_base::StreamInterface* stream) {
    closed_.emplace_back(stream);
  }

 public:
  void DeleteClosed() { closed_.clear(); }

 private:
  std::vector<std::unique_ptr<talk_base::StreamInterface>> closed_;

  std::string root_;
  std::string full_path_;  // reused, not built per request
  talk_base::OpenFileCache files_;
  talk_base::HttpServer server_;
  std::unique_ptr<talk_base::AsyncSocket> listener_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
    return 2;
  }
  talk_base::PhysicalSocketServer ss;
  FileServer server(&ss, argv[1]);
  int port = server.Listen();
  if (port < 0) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  for (;;) {
    ss.Wait(talk_base::SocketServer::kForever, true);
    server.DeleteClosed();
  }
}
