// Port forwards through the JSON API of the qor-api tool, against a real
// sshd: a local, a remote (on a port the server picks) and a dynamic
// forward are saved, listed, started, carry traffic (curl reaches a web
// server by name through the SOCKS one), show their counters and stop.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "forward/target_servers.hpp"
#include "support/keyed_sshd.hpp"
#include "support/process.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;
using forward_test::TargetServer;

class ForwardE2e : public test::KeyedSshdSuite<ToolTest> {
 protected:
  json value_of(ApiSession& api, const std::string& command, const std::string& kind) {
    Exchange exchange = api.call(command);
    for (auto& event : exchange.events) events_.push_back(event);
    EXPECT_EQ(exchange.reply.value("kind", ""), kind) << command << "\n-> " << exchange.reply.dump();
    return exchange.reply.value("value", json());
  }
  json active(ApiSession& api, const std::string& id) {
    for (const json& view : value_of(api, R"({"cmd":"listActiveForwards"})", "activeForwards")) {
      if (view["forwardId"] == id) return view;
    }
    return json();
  }
  bool wait_active(ApiSession& api, const std::string& id) {
    return test::wait_until(
        [&] {
          const json view = active(api, id);
          return !view.is_null() && view["state"]["state"] == "active";
        },
        std::chrono::seconds(20));
  }
  std::string save(ApiSession& api, const std::string& host, const std::string& kind, json target_port) {
    const json forward = {{"id", "00000000-0000-0000-0000-000000000000"},
                          {"hostId", host},
                          {"label", nullptr},
                          {"kind", kind},
                          {"bindAddress", ""},
                          {"bindPort", 0},
                          {"targetHost", target_port.is_null() ? json() : json("127.0.0.1")},
                          {"targetPort", target_port},
                          {"autoStart", false},
                          {"accountId", nullptr}};
    const json saved = value_of(api, json({{"cmd", "saveForward"}, {"forward", forward}}).dump(), "forward");
    EXPECT_EQ(saved["bindAddress"], "127.0.0.1");
    return saved["id"];
  }
  // A new vault with the suite's server as host "box"; the host's id.
  std::string make_host(ApiSession& api) {
    // The test's own folder: runs side by side each write their own server's key.
  const std::filesystem::path known = temp_->path() / "forward_known_hosts";
    std::ofstream(known) << sshd->endpoint().known_hosts_line() << "\n";
    value_of(api, R"({"cmd":"vaultInitialize","password":"correct horse battery"})", "vaultStatus");
    value_of(api, json({{"cmd", "importKnownHosts"}, {"path", known.string()}}).dump(), "importReport");
    const std::string key =
        value_of(api,
                 json({{"cmd", "createCredential"},
                       {"input",
                        {{"label", "box key"},
                         {"secret", {{"kind", "keyFile"}, {"path", test::user_key().private_path.string()}}}}}})
                     .dump(),
                 "credential")["id"];
    return value_of(api,
                    json({{"cmd", "createHost"},
                          {"input",
                           {{"groupId", nullptr},
                            {"name", "box"},
                            {"address", "127.0.0.1"},
                            {"port", sshd->port()},
                            {"overrides", {{"username", sshd->user()}, {"credentialId", key}}},
                            {"tags", json::array()},
                            {"monitoring", false},
                            {"serviceLinks", json::array()}}}})
                        .dump(),
                    "host")["id"];
  }
  int count_events(const std::string& name) {
    int n = 0;
    for (const json& event : events_) n += event["event"] == name ? 1 : 0;
    return n;
  }
  std::vector<json> events_;
};

TEST_F(ForwardE2e, LocalRemoteAndDynamicForwardsRunAndStop) {
  auto api = start();
  ASSERT_TRUE(api);
  // The test's own folder: runs side by side each write their own server's key.
  const std::filesystem::path known = temp_->path() / "forward_known_hosts";
  std::ofstream(known) << sshd->endpoint().known_hosts_line() << "\n";
  value_of(*api, R"({"cmd":"vaultInitialize","password":"correct horse battery"})", "vaultStatus");
  value_of(*api, json({{"cmd", "importKnownHosts"}, {"path", known.string()}}).dump(), "importReport");
  const std::string key =
      value_of(*api,
               json({{"cmd", "createCredential"},
                     {"input",
                      {{"label", "box key"},
                       {"secret", {{"kind", "keyFile"}, {"path", test::user_key().private_path.string()}}}}}})
                   .dump(),
               "credential")["id"];
  const std::string host = value_of(*api,
                                    json({{"cmd", "createHost"},
                                          {"input",
                                           {{"groupId", nullptr},
                                            {"name", "box"},
                                            {"address", "127.0.0.1"},
                                            {"port", sshd->port()},
                                            {"overrides", {{"username", sshd->user()}, {"credentialId", key}}},
                                            {"tags", json::array()},
                                            {"monitoring", false},
                                            {"serviceLinks", json::array()}}}})
                                        .dump(),
                                    "host")["id"];

  TargetServer echo(TargetServer::Mode::Echo);
  TargetServer web(TargetServer::Mode::Http);
  const std::string local = save(*api, host, "local", echo.port());
  const std::string remote = save(*api, host, "remote", echo.port());
  const std::string dynamic = save(*api, host, "dynamic", json());
  EXPECT_EQ(count_events("forwardsChanged"), 3);
  EXPECT_EQ(value_of(*api, json({{"cmd", "listForwards"}, {"hostId", host}}).dump(), "forwards").size(), 3u);

  for (const auto& id : {local, remote, dynamic}) {
    const json started = value_of(*api, json({{"cmd", "startForward"}, {"id", id}}).dump(), "activeForward");
    EXPECT_EQ(started["state"]["state"], "starting");
    ASSERT_TRUE(wait_active(*api, id)) << active(*api, id).dump();
  }
  const auto port_of = [&](const std::string& id) { return active(*api, id)["boundPort"].get<std::uint16_t>(); };
  EXPECT_EQ(forward_test::exchange(port_of(local), "through -L"), "through -L");
  // The server chose the remote port and it was reported.
  EXPECT_NE(port_of(remote), 0);
  EXPECT_EQ(forward_test::exchange(port_of(remote), "through -R"), "through -R");
  const std::string command = "curl -s --max-time 20 --socks5-hostname 127.0.0.1:" +
                              std::to_string(port_of(dynamic)) + " http://localhost:" + std::to_string(web.port()) + "/";
  std::string body;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) body.append(buffer, n);
    ::pclose(pipe);
  }
  EXPECT_EQ(body, "hello through the tunnel");

  for (const auto& id : {local, remote, dynamic}) {
    ASSERT_TRUE(test::wait_until([&] { return active(*api, id)["bytesDown"].get<std::uint64_t>() > 0; },
                                 std::chrono::seconds(60)));
    EXPECT_EQ(active(*api, id)["totalConnections"], 1);
  }
  for (const auto& id : {local, remote, dynamic}) {
    value_of(*api, json({{"cmd", "stopForward"}, {"id", id}}).dump(), "unit");
  }
  EXPECT_EQ(count_events("activeForwardRemoved"), 3);
  EXPECT_EQ(value_of(*api, R"({"cmd":"listActiveForwards"})", "activeForwards"), json::array());
  EXPECT_GE(count_events("activeForwardChanged"), 6);
  value_of(*api, json({{"cmd", "deleteForward"}, {"id", local}}).dump(), "unit");
  EXPECT_EQ(value_of(*api, json({{"cmd", "listForwards"}, {"hostId", nullptr}}).dump(), "forwards").size(), 2u);
  api->finish();
}

// A flood of connections to one forward: at most 256 are relayed at once,
// the rest are closed at once, and once the flood is gone the forward
// serves again and the engine's own files open.
TEST_F(ForwardE2e, AFloodOfConnectionsIsCappedAt256Relays) {
  auto api = start();
  ASSERT_TRUE(api);
  const std::string host = make_host(*api);
  TargetServer echo(TargetServer::Mode::Echo);
  const std::string id = save(*api, host, "local", echo.port());
  value_of(*api, json({{"cmd", "startForward"}, {"id", id}}).dump(), "activeForward");
  ASSERT_TRUE(wait_active(*api, id)) << active(*api, id).dump();
  const std::uint16_t port = active(*api, id)["boundPort"];

  {
    std::vector<std::unique_ptr<forward_test::OpenClient>> clients;
    for (int i = 0; i < 300; ++i) {
      clients.push_back(std::make_unique<forward_test::OpenClient>(port));
      ASSERT_TRUE(clients.back()->connected()) << i;
    }
    ASSERT_TRUE(test::wait_until([&] { return active(*api, id)["totalConnections"] == 256; }, std::chrono::seconds(30)))
        << active(*api, id).dump();
    int refused = 0;
    test::wait_until(
        [&] {
          refused = 0;
          for (auto& client : clients) refused += client->closed_by_peer(0) ? 1 : 0;
          return refused >= 300 - 256;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(refused, 300 - 256);
    EXPECT_EQ(active(*api, id)["openConnections"], 256);
    // The relayed ones carry traffic.
    ASSERT_TRUE(clients.front()->send("still here"));
    EXPECT_EQ(clients.front()->receive(10), "still here");
  }
  ASSERT_TRUE(test::wait_until([&] { return active(*api, id)["openConnections"] == 0; }, std::chrono::seconds(30)))
      << active(*api, id).dump();
  EXPECT_EQ(forward_test::exchange(port, "after the flood"), "after the flood");
  const Exchange listed = api->call(R"({"cmd":"fsList","endpoint":{"kind":"local"},"path":"/"})");
  EXPECT_EQ(listed.reply["kind"], "dirListing") << listed.reply.dump();
  value_of(*api, json({{"cmd", "stopForward"}, {"id", id}}).dump(), "unit");
  api->finish();
}

// The engine's process time (user and system) so far, from /proc.
std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// With the engine out of descriptors, a flood of connections neither spins
// the accept loop nor brings the engine down, and once descriptors are
// free again the forward serves and the engine opens its own files.
TEST_F(ForwardE2e, AFloodWithoutDescriptorsWaitsInsteadOfSpinningAndServesAgain) {
  test::EnvChanges env;
#ifdef QOR_VPTR_SHIM_FROM_TESTS
  // The sanitizer's check of virtual calls needs a pipe of its own: see the
  // preloaded file.
  const auto shim = std::filesystem::read_symlink("/proc/self/exe").parent_path() / QOR_VPTR_SHIM_FROM_TESTS;
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.emplace_back("LD_PRELOAD", shim.lexically_normal().string());
  env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
#endif
  auto api = start("run", env);
  ASSERT_TRUE(api);
  const std::string host = make_host(*api);
  TargetServer echo(TargetServer::Mode::Echo);
  const std::string id = save(*api, host, "local", echo.port());
  value_of(*api, json({{"cmd", "startForward"}, {"id", id}}).dump(), "activeForward");
  ASSERT_TRUE(wait_active(*api, id)) << active(*api, id).dump();
  const std::uint16_t port = active(*api, id)["boundPort"];
  const pid_t pid = api->process().pid();
  rlimit before{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
  ASSERT_TRUE(test::set_descriptor_limit(pid, 33));

  {
    // Some are accepted before the limit is reached, the listen queue holds
    // the next ones while the loop backs off, and the rest find no room.
    std::vector<std::unique_ptr<forward_test::OpenClient>> clients;
    int connected = 0;
    for (int i = 0; i < 200; ++i) {
      clients.push_back(std::make_unique<forward_test::OpenClient>(port, 200));
      connected += clients.back()->connected() ? 1 : 0;
    }
    EXPECT_GT(connected, 100);
    ASSERT_TRUE(test::wait_until([&] { return active(*api, id)["totalConnections"] > 0; }, std::chrono::seconds(30)))
        << active(*api, id).dump();
    const auto cpu_before = cpu_time(pid);
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto cpu = cpu_time(pid) - cpu_before;
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall_before);
    // A spinning loop takes a whole core; waiting takes next to nothing.
    EXPECT_LT(cpu.count() * 4, wall.count()) << cpu.count() << " ms of CPU in " << wall.count() << " ms";
    const Exchange starved = api->call(R"({"cmd":"listActiveForwards"})");
    EXPECT_EQ(starved.reply["kind"], "activeForwards") << starved.reply.dump();
    // Work that needs a descriptor of its own fails as an error.
    const Exchange no_room = api->call(R"({"cmd":"fsList","endpoint":{"kind":"local"},"path":"/"})");
    EXPECT_NE(no_room.reply.value("code", ""), "invalidInput") << no_room.reply.dump();
    EXPECT_NE(no_room.reply.dump().find("Too many open files"), std::string::npos) << no_room.reply.dump();
  }
  ASSERT_TRUE(test::set_descriptor_limit(pid, before.rlim_cur));
  ASSERT_TRUE(test::wait_until([&] { return active(*api, id)["openConnections"] == 0; }, std::chrono::seconds(60)))
      << active(*api, id).dump();
  EXPECT_EQ(forward_test::exchange(port, "after the drought"), "after the drought");
  const Exchange listed = api->call(R"({"cmd":"fsList","endpoint":{"kind":"local"},"path":"/"})");
  EXPECT_EQ(listed.reply["kind"], "dirListing") << listed.reply.dump();
  value_of(*api, json({{"cmd", "stopForward"}, {"id", id}}).dump(), "unit");
  api->finish();
}

}  // namespace
}  // namespace qor::api_e2e
