// The lock file, the listening socket and the hand-over of a second start's
// command line: a 4-byte length in network order, the UTF-8 text, and one
// byte back once the first instance has handled it.
#include "platform/hub/single_instance.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/config_folder.h"

namespace platform {
namespace {

// How long a second start waits for the first to answer: a generous bound,
// so that a hung first instance does not keep the second for ever.
constexpr int kAnswerTimeoutMs = 30000;
// Connections of second starts that have not finished sending.
constexpr size_t kMaxPendingPeers = 16;
constexpr char kAnswer = 'A';

// The first 32 hex digits of the name's SHA-256: a socket path must stay
// short, whatever the executable's path.
std::string NameDigest(const std::string& name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return std::string();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length && text.size() < 32; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

void CloseFd(int fd) {
  if (fd >= 0) close(fd);
}

// Whether |fd| is still the file at |path|: a lock file another start swept
// away after we opened it is no lock any more.
bool IsFileAt(int fd, const std::string& path) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

constexpr char kInstancePrefix[] = "instance-";
constexpr char kLockSuffix[] = ".lock";
constexpr char kSocketSuffix[] = ".sock";

// Writes all of |data| to a blocking socket.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = send(fd, bytes, size, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

struct SingleInstance::Peer {
  std::unique_ptr<QSocketNotifier> notifier;
  std::string bytes;
};

std::string InstanceNameForPath(const std::string& executable_path) {
  std::string name = executable_path;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

std::string InstanceRuntimeFolder() {
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    folder = std::string(runtime) + "/quorvane";
  } else {
    folder = "/tmp/quorvane-" + std::to_string(geteuid());
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0) return std::string();
  // Another user could have made the folder first in a shared /tmp: then it
  // is not ours to trust.
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    return std::string();
  }
  return folder;
}

std::string SettingsFolderDigest() { return SettingsFolderDigestOf(ConfigFolderPath()); }

std::string SettingsFolderDigestOf(const std::string& folder) { return NameDigest(folder); }

SingleInstance::SingleInstance(const std::string& executable_path, const std::string& folder)
    : folder_(folder.empty() ? InstanceRuntimeFolder() : folder) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  // One instance per executable and settings folder: a second set of
  // settings (QUORVANE_HOME) is a second program as far as the user is
  // concerned, and the status item started with those settings finds it.
  const std::string digest =
      NameDigest(InstanceNameForPath(executable_path) + '\n' + ConfigFolderPath());
  if (!folder_.empty() && !digest.empty()) {
    lock_path_ = folder_ + "/" + kInstancePrefix + digest + kLockSuffix;
    socket_path_ = folder_ + "/" + kInstancePrefix + digest + kSocketSuffix;
  }
}

SingleInstance::~SingleInstance() {
  for (auto& [fd, peer] : peers_) {
    peer->notifier.reset();
    CloseFd(fd);
  }
  peers_.clear();
  listen_notifier_.reset();
  if (listen_fd_ >= 0) {
    CloseFd(listen_fd_);
    unlink(socket_path_.c_str());
  }
  // Unlinked while still locked: a start that opened it meanwhile sees the
  // file is gone and makes a new one. Closing the lock file releases the lock.
  if (lock_fd_ >= 0) unlink(lock_path_.c_str());
  CloseFd(lock_fd_);
}

bool SingleInstance::Acquire() {
  if (lock_fd_ >= 0) return true;
  if (lock_path_.empty()) return true;
  // A lock file is unlinked by its holder (at its end, or by a start that
  // swept it): the file opened may be gone by the time it is locked, and
  // then the one at the path is tried again.
  constexpr int kTries = 8;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    int fd;
    do {
      fd = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return true;
    int locked;
    do {
      locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    const bool held_elsewhere = locked != 0 && errno == EWOULDBLOCK;
    if (locked != 0 && !held_elsewhere) {
      close(fd);
      return true;
    }
    const bool current = IsFileAt(fd, lock_path_);
    if (!current) {
      close(fd);
      continue;
    }
    if (held_elsewhere) {
      close(fd);
      // Another start sweeping ended instances holds a free lock for a
      // moment only; a running instance holds it for good.
      if (attempt < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      return false;
    }
    lock_fd_ = fd;
    others_running_ = SweepEndedInstances();
    return true;
  }
  return true;
}

int SingleInstance::SweepEndedInstances() const {
  DIR* folder = opendir(folder_.c_str());
  if (!folder) return 0;
  const std::string own = lock_path_.substr(folder_.size() + 1);
  const size_t prefix = std::strlen(kInstancePrefix), suffix = std::strlen(kLockSuffix);
  int running = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == own || name.size() <= prefix + suffix ||
        name.compare(0, prefix, kInstancePrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kLockSuffix) != 0) {
      continue;
    }
    const std::string lock = folder_ + "/" + name;
    int fd;
    do {
      fd = open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) continue;
    int locked;
    do {
      locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno == EWOULDBLOCK) ++running;
    } else if (IsFileAt(fd, lock)) {
      // Nobody holds it: its instance has ended. The socket goes first, so
      // that no start finds a socket without its lock.
      unlink((lock.substr(0, lock.size() - suffix) + kSocketSuffix).c_str());
      unlink(lock.c_str());
    }
    close(fd);
  }
  closedir(folder);
  return running;
}

bool SingleInstance::HandOver(const std::string& command_line) {
  sockaddr_un address;
  if (socket_path_.empty() || !FillAddress(socket_path_, &address)) return false;
  if (command_line.size() > kMaxCommandLineBytes) return false;
  for (int attempt = 0; attempt < kHandOverTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int connected;
    do {
      connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
      close(fd);
      continue;
    }
    const uint32_t length = htonl(static_cast<uint32_t>(command_line.size()));
    bool answered = WriteAll(fd, &length, sizeof(length)) &&
                    WriteAll(fd, command_line.data(), command_line.size());
    if (answered) {
      pollfd wait = {fd, POLLIN, 0};
      int ready;
      do {
        ready = poll(&wait, 1, kAnswerTimeoutMs);
      } while (ready < 0 && errno == EINTR);
      char answer = 0;
      ssize_t got = 0;
      if (ready == 1) {
        do {
          got = recv(fd, &answer, 1, 0);
        } while (got < 0 && errno == EINTR);
      }
      answered = got == 1 && answer == kAnswer;
    }
    close(fd);
    // Reached but refused or silent: trying again would not change that.
    return answered;
  }
  return false;
}

bool SingleInstance::Listen(std::function<void(const QString&)> on_command_line) {
  sockaddr_un address;
  if (lock_fd_ < 0 || socket_path_.empty() || !FillAddress(socket_path_, &address)) return false;
  on_command_line_ = std::move(on_command_line);
  // We hold the lock, so a socket file left here belongs to an instance
  // that is gone.
  unlink(socket_path_.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      chmod(socket_path_.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
    close(fd);
    unlink(socket_path_.c_str());
    return false;
  }
  listen_fd_ = fd;
  listen_notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(listen_notifier_.get(), &QSocketNotifier::activated,
                   [this](QSocketDescriptor, QSocketNotifier::Type) { OnAcceptReady(); });
  return true;
}

void SingleInstance::OnAcceptReady() {
  while (true) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: none left; anything else: try at the next event
    }
    ucred credentials;
    socklen_t size = sizeof(credentials);
    // Only the user's own processes may make this instance do anything.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.uid != geteuid() || peers_.size() >= kMaxPendingPeers) {
      close(fd);
      continue;
    }
    auto peer = std::make_unique<Peer>();
    peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(peer->notifier.get(), &QSocketNotifier::activated,
                     [this, fd](QSocketDescriptor, QSocketNotifier::Type) { OnPeerReady(fd); });
    peers_[fd] = std::move(peer);
  }
}

void SingleInstance::OnPeerReady(int fd) {
  auto it = peers_.find(fd);
  if (it == peers_.end()) return;
  Peer* peer = it->second.get();
  char buffer[4096];
  while (true) {
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      DropPeer(fd);
      return;
    }
    if (got == 0) {
      DropPeer(fd);  // ended before the whole command line came
      return;
    }
    peer->bytes.append(buffer, static_cast<size_t>(got));
    if (peer->bytes.size() < sizeof(uint32_t)) continue;
    uint32_t length;
    std::memcpy(&length, peer->bytes.data(), sizeof(length));
    length = ntohl(length);
    const size_t total = sizeof(uint32_t) + static_cast<size_t>(length);
    if (length > kMaxCommandLineBytes || peer->bytes.size() > total) {
      DropPeer(fd);
      return;
    }
    if (peer->bytes.size() < total) continue;
    const QString text = QString::fromUtf8(peer->bytes.data() + sizeof(uint32_t),
                                           static_cast<qsizetype>(length));
    // Off the list first: the handler may run a nested event loop.
    std::unique_ptr<Peer> done = std::move(it->second);
    peers_.erase(it);
    done->notifier->setEnabled(false);
    if (on_command_line_) on_command_line_(text);
    const char answer = kAnswer;
    send(fd, &answer, 1, MSG_NOSIGNAL);
    close(fd);
    done->notifier.release()->deleteLater();
    return;
  }
}

void SingleInstance::DropPeer(int fd) {
  auto it = peers_.find(fd);
  if (it == peers_.end()) return;
  it->second->notifier->setEnabled(false);
  it->second->notifier.release()->deleteLater();
  peers_.erase(it);
  close(fd);
}

}  // namespace platform
