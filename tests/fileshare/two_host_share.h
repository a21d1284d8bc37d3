// A file and a folder tree offered by one test-tool process to another, each
// in its own network namespace of a topology, through the account's
// file-share client; optionally a third account forges session stanzas at
// the receiver while the transfer runs.
#ifndef QUORVANE_TESTS_FILESHARE_TWO_HOST_SHARE_H_
#define QUORVANE_TESTS_FILESHARE_TWO_HOST_SHARE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/p2p/two_host_transfer.h"
#include "tests/support/file_tree.h"

namespace share_test {

struct ShareFigures {
  double ms = 0;
  double receiver_cpu_ms = 0;
  double offerer_cpu_ms = 0;
  std::string pair;
};

inline void WriteRandomFile(const std::string& path, size_t size) {
  std::mt19937_64 random(size);
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(8192);
  for (size_t written = 0; written < size;) {
    for (uint64_t& word : block) word = random();
    const size_t n = std::min(size - written, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

// Runs on the same network after a share, with the network, the offered
// file's path and a scratch folder (a benchmark's reference transfer).
using AfterShare = std::function<void(const cricket::TwoHostNetwork&, const std::string& file,
                                      const std::string& scratch)>;

// |rate|: shape the offerer's link (tc tbf), e.g. "20mbit"; empty for none.
// |with_tree|: a folder tree goes along with the file.
inline bool ShareBetweenHosts(const std::string& topology, size_t size, bool forge,
                              ShareFigures* figures, const std::string& rate = "",
                              bool with_tree = true, const AfterShare& after = nullptr) {
  static const char kPassword[] = "p2p-secret";
  cricket::TwoHostNetwork net(topology);
  EXPECT_TRUE(net.ok()) << "network namespaces are needed for this test (root, iproute2, "
                           "iptables): "
                        << net.reason();
  if (!net.ok()) return false;
  if (!rate.empty()) {
    const std::string command = std::string(QUORVANE_SOURCE_DIR) + "/tests/tools/p2p_netns.sh limit " +
                                net.prefix() + " " + rate;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  testing_support::ProsodyOptions options;
  options.address = "203.0.113.1";
  testing_support::ProsodyServer prosody(options);
  {
    cricket::InNamespace in_public(net.ns("pub"));
    EXPECT_TRUE(in_public.ok());
    if (!in_public.ok()) return false;
    const bool started = prosody.Start();
    EXPECT_TRUE(started) << prosody.log();
    if (!started) return false;
  }
  EXPECT_TRUE(prosody.AddUser("alice", kPassword) && prosody.AddUser("bob", kPassword) &&
              prosody.AddUser("mallory", kPassword));
  testing_support::PeerProcess relay;
  EXPECT_TRUE(relay.Start({"ip", "netns", "exec", net.ns("pub"), "/usr/bin/python3",
                           QUORVANE_SOURCE_DIR "/tests/support/test_relay.py", "--host",
                           "203.0.113.1"}));
  std::map<std::string, std::string> ports;
  if (!cricket::WaitForRelayPorts(relay, &ports)) return false;

  testing_support::ScratchFolder folder;
  const std::string base = folder / "offered";
  const std::string into = folder / "received";
  std::filesystem::create_directories(base);
  WriteRandomFile(base + "/payload.bin", size);
  if (with_tree) {
    testing_support::WriteWholeFile(base + "/Tree/a/b/deep file.txt", "deep");
    testing_support::WriteWholeFile(base + "/Tree/\xC3\xA9t\xC3\xA9 #1 %.txt", "utf-8");
    WriteRandomFile(base + "/Tree/a/middle.bin", 300000);
    std::filesystem::create_directories(base + "/Tree/empty");
  }

  const std::string server = "203.0.113.1:" + std::to_string(prosody.port());
  const std::string stun = "203.0.113.1:" + ports["udp"];
  const std::string relay_arg =
      "203.0.113.1:" + ports["udp"] + ":" + ports["tcp"] + ":" + ports["ssltcp"];
  auto peer_argv = [&](const std::string& host, const std::vector<std::string>& role) {
    std::vector<std::string> argv = {"ip",       "netns",     "exec",    net.ns(host),
                                     QUORVANE_JINGLE_PEER,    "--server", server,
                                     "--password", kPassword, "--stun",  stun,
                                     "--relay",  relay_arg};
    argv.insert(argv.end(), role.begin(), role.end());
    return argv;
  };
  testing_support::PeerProcess receiver;
  EXPECT_TRUE(receiver.Start(
      peer_argv("b", {"--user", "bob", "--role", "share-receive", "--into", into})));
  std::string bob;
  if (!receiver.WaitForOutputLine("^READY (.*)$", &bob)) {
    ADD_FAILURE() << "receiver: " << receiver.out() << receiver.err();
    return false;
  }
  std::vector<std::string> offer_role = {"--user", "alice", "--role", "share-offer", "--peer", bob,
                                         "--base", base, "--files", "payload.bin"};
  if (with_tree) offer_role.insert(offer_role.end(), {"--folders", "Tree"});
  testing_support::PeerProcess offerer;
  EXPECT_TRUE(offerer.Start(peer_argv("a", offer_role)));

  testing_support::PeerProcess forger;
  if (forge) {
    std::string session;
    EXPECT_TRUE(receiver.WaitForOutputLine("^SHARE-SESSION (.*)$", &session)) << receiver.out();
    const std::string sid = session.substr(0, session.find(' '));
    const std::string initiator = session.substr(session.find(' ') + 1);
    EXPECT_TRUE(forger.Start(peer_argv("pub", {"--user", "mallory", "--role", "share-forge",
                                               "--peer", bob, "--sid", sid, "--initiator",
                                               initiator})));
  }
  const int offer_rc = offerer.Wait(600000);
  const int receive_rc = receiver.Wait(120000);
  EXPECT_EQ(0, offer_rc) << offerer.out() << offerer.err();
  EXPECT_EQ(0, receive_rc) << receiver.out() << receiver.err();
  if (forge) {
    EXPECT_EQ(0, forger.Wait(60000)) << forger.out() << forger.err();
    EXPECT_NE(std::string::npos, forger.out().find("FORGED terminate")) << forger.out();
  }
  if (offer_rc != 0 || receive_rc != 0) return false;
  EXPECT_EQ("7", cricket::FindLine(receiver.out(), "^SHARE-CODE (.*)$"));
  EXPECT_EQ("7", cricket::FindLine(offerer.out(), "^SHARE-CODE (.*)$"));
  EXPECT_EQ(cricket::Sha256OfFile(base + "/payload.bin"), cricket::Sha256OfFile(into + "/payload.bin"));
  if (with_tree) {
    EXPECT_EQ(testing_support::SnapshotTree(base + "/Tree"), testing_support::SnapshotTree(into + "/Tree"));
  }
  figures->ms = std::stod("0" + cricket::FindLine(receiver.out(), "TRANSFER ms=([0-9.]+)"));
  figures->receiver_cpu_ms = std::stod("0" + cricket::FindLine(receiver.out(), "cpu_ms=([0-9.]+)"));
  figures->offerer_cpu_ms = std::stod("0" + cricket::FindLine(offerer.out(), "cpu_ms=([0-9.]+)"));
  figures->pair = cricket::FindLine(receiver.out(), "^PAIR (.*)$");
  std::printf("share %s: %zu bytes in %.0f ms; %s\n", topology.c_str(), size, figures->ms,
              figures->pair.c_str());
  if (after) after(net, base + "/payload.bin", folder.path());
  return true;
}

}  // namespace share_test

#endif  // QUORVANE_TESTS_FILESHARE_TWO_HOST_SHARE_H_
