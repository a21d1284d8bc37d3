// A file and a folder tree offered by one test-tool process to another, each
// in its own network namespace of a topology, through the account's
// file-share client; optionally a third account forges session stanzas at
// the receiver while the transfer runs.
#ifndef QUORVANE_TESTS_FILESHARE_TWO_HOST_SHARE_H_
#define QUORVANE_TESTS_FILESHARE_TWO_HOST_SHARE_H_

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/p2p/two_host_transfer.h"
#include "tests/support/build_paths.h"
#include "tests/support/bulk_data.h"
#include "tests/support/file_tree.h"

namespace share_test {

struct ShareFigures {
  double ms = 0;
  double receiver_cpu_ms = 0;
  double offerer_cpu_ms = 0;
  std::string pair;
};

using testing_support::WriteRandomFile;

// Runs on the same network after a share, with the network, the offered
// file's path and a scratch folder (a benchmark's reference transfer).
using AfterShare = std::function<void(const cricket::TwoHostNetwork&, const std::string& file,
                                      const std::string& scratch)>;

// The stage of a two-host share: the namespaces of a topology, Prosody with
// alice, bob and mallory on the public link, and the relay; the test-tool
// processes start from PeerArgv.
class ShareStage {
 public:
  static constexpr char kPassword[] = "p2p-secret";

  explicit ShareStage(const std::string& topology) : net_(topology) {}

  // False (with the test failed) when any part could not be made.
  bool Start(const std::string& rate = "") {
    EXPECT_TRUE(net_.ok()) << "network namespaces are needed for this test (root, iproute2, "
                              "iptables): "
                           << net_.reason();
    if (!net_.ok()) return false;
    if (!rate.empty() && !Script("limit " + rate)) return false;
    testing_support::ProsodyOptions options;
    options.address = "203.0.113.1";
    prosody_ = std::make_unique<testing_support::ProsodyServer>(options);
    {
      cricket::InNamespace in_public(net_.ns("pub"));
      EXPECT_TRUE(in_public.ok());
      if (!in_public.ok()) return false;
      const bool started = prosody_->Start();
      EXPECT_TRUE(started) << prosody_->log();
      if (!started) return false;
    }
    EXPECT_TRUE(prosody_->AddUser("alice", kPassword) && prosody_->AddUser("bob", kPassword) &&
                prosody_->AddUser("mallory", kPassword));
    EXPECT_TRUE(relay_.Start({"ip", "netns", "exec", net_.ns("pub"), "/usr/bin/python3",
                              testing_support::SourcePath("tests/support/test_relay.py"), "--host",
                              "203.0.113.1"}));
    return cricket::WaitForRelayPorts(relay_, &ports_);
  }

  // Stops the server (SIGTERM, or SIGKILL when |kill|) and starts it again
  // on the same port.
  bool RestartServer(bool kill) {
    StopServer(kill);
    return StartServer();
  }
  void StopServer(bool kill) {
    if (kill) {
      prosody_->Kill();
    } else {
      prosody_->Stop();
    }
  }
  bool StartServer() {
    cricket::InNamespace in_public(net_.ns("pub"));
    EXPECT_TRUE(in_public.ok());
    const bool started = in_public.ok() && prosody_->Start();
    EXPECT_TRUE(started) << prosody_->log();
    return started;
  }

  // From now on the tools reach the server through a proxy that holds its
  // bytes |delay_ms| each way.
  bool DelayServer(int delay_ms) {
    EXPECT_TRUE(
        proxy_.Start({"ip", "netns", "exec", net_.ns("pub"), "/usr/bin/python3",
                      testing_support::SourcePath("tests/tools/delay_proxy.py"), "203.0.113.1",
                      "203.0.113.1", std::to_string(prosody_->port()), std::to_string(delay_ms)}));
    std::string port;
    const bool listening = proxy_.WaitForOutputLine("^LISTENING ([0-9]+)$", &port);
    EXPECT_TRUE(listening) << proxy_.err();
    if (listening) server_port_ = std::stoi(port);
    return listening;
  }

  // Closes every connection the delay proxy carries, both ends at once (a
  // link that drops); new ones are taken as before.
  bool DropServerConnections() {
    const bool dropped = kill(proxy_.pid(), SIGUSR1) == 0 &&
                         proxy_.WaitForOutputLine("^DROPPED [1-9][0-9]*$", nullptr);
    EXPECT_TRUE(dropped) << proxy_.out() << proxy_.err();
    return dropped;
  }

  // The server's traffic to |host| is dropped (|on|) or let through again,
  // its connection kept: that side's inbound stream is silently dead until
  // it notices.
  bool Deafen(const std::string& host, bool on) {
    const bool done =
        net_.DropFromServer(host, server_port_ != 0 ? server_port_ : prosody_->port(), on);
    EXPECT_TRUE(done) << "iptables in " << net_.ns(host);
    return done;
  }

  // Runs "p2p_netns.sh ACTION PREFIX ARGS" (ARGS after the prefix).
  bool Script(const std::string& action_and_args) {
    const size_t space = action_and_args.find(' ');
    const std::string command = testing_support::SourcePath("tests/tools/p2p_netns.sh") + " " +
                                action_and_args.substr(0, space) + " " + net_.prefix() +
                                (space == std::string::npos ? "" : action_and_args.substr(space));
    const int rc = std::system(command.c_str());
    EXPECT_EQ(rc, 0) << command;
    return rc == 0;
  }

  // The test tool in |host|'s namespace with the stage's server, STUN and
  // relay, then |role|; |env| ("NAME=value") goes before it.
  std::vector<std::string> PeerArgv(const std::string& host, const std::vector<std::string>& role,
                                    const std::vector<std::string>& env = {}) const {
    const std::string server =
        "203.0.113.1:" + std::to_string(server_port_ != 0 ? server_port_ : prosody_->port());
    const std::string stun = "203.0.113.1:" + ports_.at("udp");
    const std::string relay = "203.0.113.1:" + ports_.at("udp") + ":" + ports_.at("tcp") + ":" +
                              ports_.at("ssltcp");
    std::vector<std::string> argv = {"ip", "netns", "exec", net_.ns(host)};
    if (!env.empty()) {
      argv.push_back("env");
      argv.insert(argv.end(), env.begin(), env.end());
    }
    argv.insert(argv.end(), {testing_support::JinglePeerPath(), "--server", server, "--password",
                             kPassword, "--stun", stun, "--relay", relay});
    argv.insert(argv.end(), role.begin(), role.end());
    return argv;
  }

  // The same, without the stage's relay: only direct pairs can work.
  std::vector<std::string> PeerArgvWithoutRelay(const std::string& host,
                                                const std::vector<std::string>& role,
                                                const std::vector<std::string>& env = {}) const {
    std::vector<std::string> argv = PeerArgv(host, role, env);
    auto relay = std::find(argv.begin(), argv.end(), "--relay");
    if (relay != argv.end()) argv.erase(relay, relay + 2);
    return argv;
  }

  const cricket::TwoHostNetwork& net() const { return net_; }
  testing_support::ProsodyServer& prosody() { return *prosody_; }

 private:
  cricket::TwoHostNetwork net_;
  std::unique_ptr<testing_support::ProsodyServer> prosody_;
  testing_support::PeerProcess relay_;
  testing_support::PeerProcess proxy_;
  int server_port_ = 0;
  std::map<std::string, std::string> ports_;
};

// |rate|: shape the offerer's link (tc tbf), e.g. "20mbit"; empty for none.
// |with_tree|: a folder tree goes along with the file.
inline bool ShareBetweenHosts(const std::string& topology, size_t size, bool forge,
                              ShareFigures* figures, const std::string& rate = "",
                              bool with_tree = true, const AfterShare& after = nullptr) {
  ShareStage stage(topology);
  if (!stage.Start(rate)) return false;
  const cricket::TwoHostNetwork& net = stage.net();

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

  auto peer_argv = [&](const std::string& host, const std::vector<std::string>& role) {
    return stage.PeerArgv(host, role);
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
