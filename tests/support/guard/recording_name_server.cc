/*
 * Runs a small DNS server inside the test program and points the program's own resolver at it, so
 * that a name look-up leaves a line in a report instead of reaching a real server.
 * StartRecordingNameServer binds the sockets, mounts a private resolver configuration over the
 * system's, then starts one detached thread that serves UDP and TCP. For a query that thread finds
 * the asking program through /proc, records it, and only then answers that the name does not
 * exist. GuardReportSize and GuardReportSince read the report back by byte offset, from the path
 * in an environment variable.
 */
#include "tests/support/guard/recording_name_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/name_lookup.h"

namespace testing_support {
namespace {

constexpr char kResolverConfiguration[] = "/etc/resolv.conf";

std::string g_address;
// On the heap and not deleted, so that the exit handler can still read it whatever the order in
// which static objects are destroyed.
const std::string* g_configuration = nullptr;

void RemoveConfiguration() { unlink(g_configuration->c_str()); }

// Reads errno, so it must run before any clean-up call that could change it.
std::string Reason(const std::string& step) { return step + ": " + std::strerror(errno); }

// The question of a query: its name (dots between labels, "." for the root)
// and type, and where the question ends; false when it cannot be read.
bool ReadQuestion(const unsigned char* message, size_t length, std::string* name, int* type,
                  size_t* end) {
  // The question starts after the 12-byte header. For "a.b" the bytes from 12 are 1 'a' 1 'b' 0:
  // the loop stops at 16, the type is at 17 and 18, the class at 19 and 20, and the end is 21.
  size_t at = 12;
  name->clear();
  while (at < length && message[at] != 0) {
    const size_t label = message[at];
    // A plain label has at most 63 bytes; larger values are compression pointers or reserved
    // forms, which are not followed. The second test keeps the label and the byte after it inside
    // the message.
    if (label > 63 || at + 1 + label >= length) return false;
    if (!name->empty()) name->push_back('.');
    for (size_t i = 0; i < label; ++i) {
      const unsigned char c = message[at + 1 + i];
      // The name is later written between quotes on a single report line, so quotes, blanks,
      // control and non-ASCII bytes become '?'.
      name->push_back(c > 0x20 && c < 0x7f && c != '"' ? static_cast<char>(c) : '?');
    }
    at += 1 + label;
  }
  // Needs the closing zero, two bytes of type and two of class. This also catches a loop that ran
  // to the end of the message without finding a zero.
  if (at + 5 > length) return false;
  if (name->empty()) *name = ".";
  *type = (message[at + 1] << 8) | message[at + 2];
  *end = at + 5;
  return true;
}

// A type not listed is shown by its number; an unreadable query, whose type stays 0, gives "type
// 0".
std::string TypeName(int type) {
  switch (type) {
    case 1:
      return "A";
    case 2:
      return "NS";
    case 5:
      return "CNAME";
    case 6:
      return "SOA";
    case 12:
      return "PTR";
    case 15:
      return "MX";
    case 16:
      return "TXT";
    case 28:
      return "AAAA";
    case 33:
      return "SRV";
    case 65:
      return "HTTPS";
    default:
      return "type " + std::to_string(type);
  }
}

// The inode of the socket that has |port| as its own in one of the
// kernel's socket tables, 0 when none has.
unsigned long SocketInode(const char* table, unsigned port) {
  FILE* file = std::fopen(table, "re");
  if (file == nullptr) return 0;
  char line[512];
  unsigned long inode = 0;
  if (std::fgets(line, sizeof(line), file) != nullptr) {  // the heading
    while (inode == 0 && std::fgets(line, sizeof(line), file) != nullptr) {
      unsigned local_port = 0;
      unsigned long found = 0;
      // Takes the hexadecimal port after the colon of the local address (0035 is 53), skips seven
      // columns and takes the inode. Both must convert for a row to count. A matching row with
      // inode 0, as for a socket no process owns any more, lets the search go on.
      if (std::sscanf(line, "%*s %*[^:]:%x %*s %*s %*s %*s %*s %*s %*s %lu", &local_port, &found) ==
              2 &&
          local_port == port) {
        inode = found;
      }
    }
  }
  std::fclose(file);
  return inode;
}

// The program holding the socket with that inode: "name (pid N)".
std::string Holder(unsigned long inode) {
  if (inode == 0) return "(a program no longer there)";
  // The links in /proc/<pid>/fd read like "socket:[12345]" for a socket, so comparing this text
  // finds the owner.
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return "(unknown program)";
  std::string holder;
  while (holder.empty()) {
    const dirent* process = readdir(processes);
    if (process == nullptr) break;
    const char* pid = process->d_name;
    if (*pid < '0' || *pid > '9') continue;
    const std::string folder = std::string("/proc/") + pid + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    // A process that has ended meanwhile, or whose descriptors may not be read, is passed over.
    if (descriptors == nullptr) continue;
    while (const dirent* descriptor = readdir(descriptors)) {
      char target[64];
      const std::string link = folder + "/" + descriptor->d_name;
      // readlink writes no terminating zero; one byte is held back for it.
      const ssize_t size = readlink(link.c_str(), target, sizeof(target) - 1);
      if (size <= 0) continue;
      target[size] = '\0';
      if (wanted != target) continue;
      char name[64] = "?";
      const std::string comm = std::string("/proc/") + pid + "/comm";
      if (FILE* file = std::fopen(comm.c_str(), "re")) {
        if (std::fgets(name, sizeof(name), file) != nullptr) name[std::strcspn(name, "\n")] = '\0';
        std::fclose(file);
      }
      holder = std::string(name) + " (pid " + pid + ")";
      break;
    }
    closedir(descriptors);
  }
  closedir(processes);
  return holder.empty() ? "(unknown program)" : holder;
}

std::string Asker(bool over_tcp, const sockaddr_in& from) {
  const unsigned port = ntohs(from.sin_port);
  unsigned long inode = SocketInode(over_tcp ? "/proc/net/tcp" : "/proc/net/udp", port);
  // An IPv6 socket can also send to IPv4 addresses and is then listed only in the second table.
  if (inode == 0) inode = SocketInode(over_tcp ? "/proc/net/tcp6" : "/proc/net/udp6", port);
  return Holder(inode);
}

// Written before the answer goes out, so the test that asked is still
// running when its report is read.
void Record(const std::string& report, const std::string& asker, const std::string& name,
            int type) {
  const std::string line =
      asker + ": query to the name server(\"" + name + "\" " + TypeName(type) + ")\n";
  // Appending puts each line at the current end of the file, even when several programs share one
  // report.
  const int fd = open(report.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, line.data(), line.size()) < 0) {
      // Told on standard error below all the same.
    }
    close(fd);
  }
  std::fprintf(stderr, "resolver guard: the name server was asked by %s", line.c_str());
}

// "No such name" for a readable query, else "format error"; empty when
// the message is too short to answer.
std::string Answer(const unsigned char* query, size_t length, const std::string& report,
                   const std::string& asker) {
  if (length < 12) return {};
  std::string name;
  int type = 0;
  size_t end = 0;
  const bool readable = ReadQuestion(query, length, &name, &type, &end);
  Record(report, asker, readable ? name : "(unreadable query)", type);
  std::string answer(reinterpret_cast<const char*>(query), 2);
  // 0x80 marks a response; 0x79 keeps the opcode and the recursion-desired bit and clears
  // "authoritative" and "truncated". A usual query with 0x01 here is answered with 0x81.
  answer.push_back(static_cast<char>(0x80 | (query[2] & 0x79)));  // opcode and recursion kept
  answer.push_back(static_cast<char>(0x80 | (readable ? 3 : 1)));
  // Four big-endian 16-bit counts: one question if it was readable, and no records of other kinds.
  const char counts[8] = {0, static_cast<char>(readable ? 1 : 0), 0, 0, 0, 0, 0, 0};
  answer.append(counts, sizeof(counts));
  // The echo stops at the end of the question, so additional records of the query are left out, in
  // line with the zero counts.
  if (readable) answer.append(reinterpret_cast<const char*>(query + 12), end - 12);
  return answer;
}

void AnswerDatagram(int udp, const std::string& report) {
  unsigned char query[4096];
  sockaddr_in from{};
  socklen_t from_size = sizeof(from);
  const ssize_t size =
      recvfrom(udp, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
  if (size <= 0) return;
  // The asker is looked up before the answer is sent, while it is normally still waiting with its
  // socket open.
  const std::string answer = Answer(query, static_cast<size_t>(size), report, Asker(false, from));
  if (!answer.empty()) {
    sendto(udp, answer.data(), answer.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from),
           from_size);
  }
}

// Collects exactly |size| bytes, as TCP may deliver them in pieces. Each wait is limited to two
// seconds, so a silent connection can't hold up the only serving thread for ever.
bool ReadAll(int fd, unsigned char* into, size_t size) {
  while (size > 0) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 2000) <= 0) return false;
    const ssize_t count = read(fd, into, size);
    if (count <= 0) return false;
    into += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

void AnswerConnection(int tcp, const std::string& report) {
  sockaddr_in from{};
  socklen_t from_size = sizeof(from);
  const int connection = accept4(tcp, reinterpret_cast<sockaddr*>(&from), &from_size, SOCK_CLOEXEC);
  if (connection < 0) return;
  const std::string asker = Asker(true, from);
  unsigned char prefix[2];
  // Large enough for any length the two-byte prefix can state, at most 65535.
  unsigned char query[65536];
  if (ReadAll(connection, prefix, 2)) {
    const size_t length = (prefix[0] << 8) | prefix[1];
    if (ReadAll(connection, query, length)) {
      std::string answer = Answer(query, length, report, asker);
      if (!answer.empty()) {
        // Over TCP the answer carries its own big-endian length: 300 bytes give 1 and 44. It fits
        // in two bytes because an answer is never longer than its query.
        const char size[2] = {static_cast<char>(answer.size() >> 8),
                              static_cast<char>(answer.size() & 0xff)};
        answer.insert(0, size, 2);
        if (send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
          // The asker went away; it was recorded all the same.
        }
      }
    } else {
      Record(report, asker, "(a connection that sent no whole query)", 0);
    }
  }
  close(connection);
}

// Set once the serving thread runs its own code: its start-up, which
// allocates, is over.
struct Started {
  std::mutex lock;
  std::condition_variable changed;
  bool running = false;
};

// |report| is a copy because the detached thread outlives the caller's string; |started| must
// point to something that lives as long as this use.
void Serve(int udp, int tcp, std::string report, Started* started) {
  {
    std::lock_guard<std::mutex> hold(started->lock);
    started->running = true;
    started->changed.notify_one();
  }
  pollfd sockets[2] = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
  for (;;) {
    if (poll(sockets, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (sockets[0].revents != 0) AnswerDatagram(udp, report);
    if (sockets[1].revents != 0) AnswerConnection(tcp, report);
  }
}

// Both sockets on port 53 of one address in 127.53.0.0/16, one not taken
// by another test program.
std::string BindSockets(int* udp, int* tcp, std::string* address) {
  // Starting from the process id makes test programs that run together likely to try different
  // addresses first.
  unsigned seed = static_cast<unsigned>(getpid());
  std::string failed;
  for (int attempt = 0; attempt < 64; ++attempt, seed = seed * 1103515245u + 12345u) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(53);
    // Yields 1 to 65534, leaving out the first and last address of the range. Process id 4000
    // gives 4000 >> 4 = 250, hence host 251.
    const unsigned host = 1 + (seed >> 4) % 65534;
    where.sin_addr.s_addr = htonl((127u << 24) | (53u << 16) | host);
    *udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    *tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*udp < 0 || *tcp < 0) {
      failed = Reason("socket");
      if (*udp >= 0) close(*udp);
      if (*tcp >= 0) close(*tcp);
      return failed;
    }
    // Resolvers may turn to TCP at the same address, so one address must have both ports free; if
    // either is taken, both sockets are closed and another address is tried.
    if (bind(*udp, reinterpret_cast<sockaddr*>(&where), sizeof(where)) == 0 &&
        bind(*tcp, reinterpret_cast<sockaddr*>(&where), sizeof(where)) == 0 &&
        listen(*tcp, 16) == 0) {
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &where.sin_addr, text, sizeof(text));
      *address = text;
      return {};
    }
    // Saved because close may overwrite it. Only an address in use is worth another attempt; a
    // missing right to bind port 53 would fail everywhere.
    const int error = errno;
    close(*udp);
    close(*tcp);
    if (error != EADDRINUSE) {
      errno = error;
      return Reason("bind to port 53");
    }
  }
  errno = EADDRINUSE;
  return Reason("bind to port 53");
}

}  // namespace

// Returns an empty string on success, else the step that failed and why. Call it before other
// threads start: unshare moves only the calling thread, and those created after it, into the new
// mount namespace.
std::string StartRecordingNameServer(const std::string& report) {
  int udp = -1;
  int tcp = -1;
  std::string address;
  std::string failed = BindSockets(&udp, &tcp, &address);
  if (!failed.empty()) return failed;
  // The configuration is this program's alone: its mounts are its own and
  // none of them reaches the machine's.
  const std::string configuration = report + ".resolv.conf";
  const std::string text = "nameserver " + address + "\n";
  const int fd = open(configuration.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    failed = Reason("create " + configuration);
  } else {
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      failed = Reason("write " + configuration);
    }
    close(fd);
  }
  if (failed.empty() && unshare(CLONE_NEWNS) != 0) failed = Reason("unshare a mount namespace");
  // A new namespace starts with copies that may still share mount events with the originals;
  // without this step the bind below could show up outside the program.
  if (failed.empty() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    failed = Reason("make the mounts private");
  }
  if (failed.empty() &&
      mount(configuration.c_str(), kResolverConfiguration, nullptr, MS_BIND, nullptr) != 0) {
    failed = Reason(std::string("bind ") + kResolverConfiguration);
  }
  // The serving thread does not exist yet, so the sockets can be closed here without taking them
  // from under it.
  if (!failed.empty()) {
    unlink(configuration.c_str());
    close(udp);
    close(tcp);
    return failed;
  }
  // Kept while mounted: a program this one starts can mount its own over
  // it only while the file is there.
  g_configuration = new std::string(configuration);
  atexit(RemoveConfiguration);
  g_address = address;
  // Returns once the thread is past its start-up: a test that forks at
  // once must not find it holding the allocator's lock, which its child
  // would then wait on for ever.
  static Started started;
  std::thread(Serve, udp, tcp, report, &started).detach();
  std::unique_lock<std::mutex> hold(started.lock);
  // The predicate covers a thread that signalled before this wait began, as well as spurious
  // wake-ups.
  started.changed.wait(hold, [] { return started.running; });
  return {};
}

std::string RecordingNameServerAddress() { return g_address; }

// Take this before the action under test and pass it to GuardReportSince to get only what was
// added since. An unset variable or a report not yet created counts as 0.
size_t GuardReportSize() {
  const char* report = std::getenv(platform::kResolverGuardVariable);
  struct stat st;
  if (report == nullptr || stat(report, &st) != 0) return 0;
  return static_cast<size_t>(st.st_size);
}

std::string GuardReportSince(size_t from) {
  const char* report = std::getenv(platform::kResolverGuardVariable);
  std::string text;
  const int fd = report != nullptr ? open(report, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return text;
  char block[4096];
  ssize_t count;
  // Each read continues after what has been collected: from 100, a full first block moves the next
  // read to 4196. An offset at or past the end gives an empty text.
  while ((count = pread(fd, block, sizeof(block), static_cast<off_t>(from + text.size()))) > 0) {
    text.append(block, static_cast<size_t>(count));
  }
  close(fd);
  return text;
}

}  // namespace testing_support
