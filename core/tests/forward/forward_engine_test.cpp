// Forwards started through the requests against a real sshd: local,
// dynamic and remote forwards carrying traffic, their counters and events,
// reconnection after a cut and the pauses between attempts, refused
// forwarding and where the server listens for a remote forward, the time
// limit of a remote forward's cancel, auto-start with a terminal, and the
// stops of lock and host deletion.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "engine/modules/forward/forward_module.hpp"
#include "qor/forward/forward_manager.hpp"
#include "qor/ssh/pool.hpp"
#include "support/manual_time.hpp"
#include "support/process.hpp"
#include "support/sshd_api_fixture.hpp"
#include "support/tcp_relay.hpp"
#include "target_servers.hpp"

namespace qor::engine_test {
namespace {

using namespace std::chrono_literals;
using forward_test::TargetServer;

class ForwardEngineTest : public SshdApiTest {
 protected:
  void SetUp() override {
    SshdApiTest::SetUp();
    if (HasFatalFailure()) return;
    trust_sshd();
    host_ = add_sshd_host("box");
    events_.emplace(core().events());
  }
  void TearDown() override {
    if (core_) {
      // Forwards and terminals end before the engine and the runtime go, so
      // no supervisor is still letting go of its connection at the end.
      manager().stop_all();
      end_sessions();
    }
    relay_.reset();
    SshdApiTest::TearDown();
  }

  ForwardManager& manager() { return core().module<ForwardModule>().manager(); }

  std::string save(std::string_view kind, std::uint16_t bind_port, std::optional<std::uint16_t> target_port,
                   bool auto_start = false, std::optional<std::string> host = std::nullopt,
                   std::string_view bind_address = "127.0.0.1") {
    const std::string forward =
        R"({"id":"00000000-0000-0000-0000-000000000000","hostId":)" + quoted(host.value_or(host_)) +
        R"(,"label":null,"kind":)" + quoted(kind) + R"(,"bindAddress":)" + quoted(bind_address) +
        R"(,"bindPort":)" + std::to_string(bind_port) + R"(,"targetHost":)" +
        (target_port ? std::string(R"("127.0.0.1")") : "null") + R"(,"targetPort":)" +
        (target_port ? std::to_string(*target_port) : "null") + R"(,"autoStart":)" + (auto_start ? "true" : "false") +
        R"(,"accountId":null})";
    return text_of(ok(R"({"cmd":"saveForward","forward":)" + forward + "}", "forward"), "id");
  }
  json::Value start(const std::string& id) {
    return ok(R"({"cmd":"startForward","id":)" + quoted(id) + "}", "activeForward");
  }
  std::optional<ActiveForward> active(const std::string& id) {
    for (auto& view : manager().list_active()) {
      if (view.forward_id == uuid(id)) return view;
    }
    return std::nullopt;
  }
  std::string state_of(const std::string& id) {
    auto view = active(id);
    if (!view) return "none";
    std::string name(view->state.name());
    if (const auto* r = std::get_if<ForwardState::Reconnecting>(&view->state.state)) name += ": " + r->error;
    if (const auto* f = std::get_if<ForwardState::Failed>(&view->state.state)) name += ": " + f->error;
    return name;
  }
  bool wait_state(const std::string& id, std::string_view state, std::chrono::milliseconds limit = 20s) {
    return test::wait_until([&] { return state_of(id) == state; }, limit);
  }
  std::uint16_t bound_port(const std::string& id) {
    auto view = active(id);
    return view && view->bound_port ? *view->bound_port : 0;
  }
  std::vector<std::string> events(EventKind kind) { return events_->drain_json(kind); }

  // A saved host for another server of the test's own, its keys trusted.
  std::string add_host_for(std::string_view name, const test::SshdHost& server) {
    trust_host_keys(**core().store(), "127.0.0.1", server.port(), server.host_keys());
    return text_of(
        ok(R"({"cmd":"createHost","input":)" + sshd_host_input(name, server.port(), credential_) + "}", "host"), "id");
  }

  // The states the forward's events carried since the last call, with
  // their error texts.
  std::vector<std::string> published_states(const std::string& id) {
    std::vector<std::string> states;
    for (const auto& event : events(EventKind::ActiveForwardChanged)) {
      auto value = json::parse_document(event);
      const json::Value* forward = value->find("data")->find("forward");
      if (text_of(*forward, "forwardId") != id) continue;
      const json::Value* state = forward->find("state");
      std::string name = text_of(*state, "state");
      if (const json::Value* error = state->find("error"); error != nullptr && error->is_string()) {
        name += ": " + std::string(error->as_string());
      }
      states.push_back(name);
    }
    return states;
  }

  // The pooled connections of a saved host with no account of its own.
  std::vector<std::shared_ptr<PooledConnection>> connections_of(const std::string& host) {
    return core().connection_pool()->connections("host:" + host);
  }

  // A host whose connection passes through a relay the test can cut.
  std::string add_relayed_host() {
    auto started = test::TcpRelay::start(sshd->host(), sshd->port());
    EXPECT_TRUE(started) << started.error();
    relay_.emplace(std::move(*started));
    auto store = core().store();
    trust_host_keys(**store, "127.0.0.1", relay_->port(), sshd->host_keys());
    const std::string id = text_of(
        ok(R"({"cmd":"createHost","input":)" + sshd_host_input("relayed", relay_->port(), credential_) + "}", "host"),
        "id");
    timeline();
    return id;
  }

  std::string host_;
  std::optional<EventLog> events_;
  std::optional<test::TcpRelay> relay_;
};

TEST_F(ForwardEngineTest, ALocalForwardRelaysBothWaysCountsAndReleasesItsPortWhenStopped) {
  TargetServer target(TargetServer::Mode::Answer);
  const std::string id = save("local", 0, target.port());
  EXPECT_EQ(events(EventKind::ForwardsChanged).size(), 1u);

  const json::Value reply = start(id);
  EXPECT_EQ(text_of(*reply.find("state"), "state"), "starting");
  const std::uint16_t port = static_cast<std::uint16_t>(reply.find("boundPort")->as_unsigned());
  ASSERT_NE(port, 0);
  EXPECT_EQ(text_of(reply, "description"),
            "127.0.0.1:" + std::to_string(port) + " \u2192 127.0.0.1:" + std::to_string(target.port()) + " via box");
  ASSERT_TRUE(wait_state(id, "active")) << state_of(id) << sshd->log();
  // A second start answers with the running forward and binds nothing new.
  EXPECT_EQ(bound_port(id), static_cast<std::uint16_t>(start(id).find("boundPort")->as_unsigned()));

  // The client's end of file reaches the target, whose answer still comes
  // back over the half-closed connection.
  EXPECT_EQ(forward_test::exchange(port, std::string(100, 'x')), "got 100");
  ASSERT_TRUE(test::wait_until([&] { return active(id)->open_connections == 0; }, 60s));
  auto view = active(id);
  EXPECT_EQ(view->total_connections, 1u);
  EXPECT_EQ(view->bytes_up, 100u);
  EXPECT_EQ(view->bytes_down, 7u);

  // The counters reach the windows within a tick of the publisher.
  events(EventKind::ActiveForwardChanged);
  clock_->advance(1s);
  ASSERT_TRUE(test::wait_until([&] { return !events_->drain_json(EventKind::ActiveForwardChanged).empty(); }, 60s));
  clock_->advance(1s);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(events(EventKind::ActiveForwardChanged).empty()) << "published although nothing moved";

  ok(R"({"cmd":"stopForward","id":)" + quoted(id) + "}", "unit");
  EXPECT_EQ(events(EventKind::ActiveForwardRemoved),
            std::vector<std::string>{R"({"event":"activeForwardRemoved","data":{"id":)" + quoted(id) + "}}"});
  EXPECT_EQ(error(R"({"cmd":"stopForward","id":)" + quoted(id) + "}").message, "not found: running port forward");
  EXPECT_TRUE(test::wait_until(
      [&] { return forward_test::exchange(port, "", true, 100).rfind("connect:", 0) == 0; }, 10s));
  // Started again, it binds afresh with its counters at zero.
  const json::Value again = start(id);
  EXPECT_EQ(again.find("totalConnections")->as_unsigned(), 0u);
}

// The listener and the session are fine, so the forward stays active; each
// connection the destination refuses counts as a failure with its reason,
// in the running view and in the next published change.
TEST_F(ForwardEngineTest, ALocalForwardWhoseDestinationRefusesCountsTheFailuresAndKeepsTheLast) {
  const std::uint16_t closed = forward_test::closed_port();
  const std::string id = save("local", 0, closed);
  start(id);
  ASSERT_TRUE(wait_state(id, "active")) << state_of(id);
  EXPECT_EQ(active(id)->failed_connections, 0u);
  EXPECT_EQ(active(id)->last_error, std::nullopt);
  events(EventKind::ActiveForwardChanged);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(forward_test::exchange(bound_port(id), "x"), "");
  ASSERT_TRUE(test::wait_until([&] { return active(id)->failed_connections == 2; }, 20s));
  EXPECT_EQ(state_of(id), "active");
  const std::string reason = active(id)->last_error.value_or("");
  EXPECT_EQ(reason.rfind("the server could not connect: ", 0), 0u) << reason;
  clock_->advance(1s);
  std::string published;
  ASSERT_TRUE(test::wait_until(
      [&] {
        for (auto& event : events(EventKind::ActiveForwardChanged)) published = event;
        return published.find(R"("failedConnections":2,"lastError":)") != std::string::npos;
      },
      20s))
      << published;
}

TEST_F(ForwardEngineTest, ADynamicForwardCarriesCurlByHostNameAndRefusesUnreachableTargets) {
  TargetServer web(TargetServer::Mode::Http);
  const std::string id = save("dynamic", 0, std::nullopt);
  start(id);
  ASSERT_TRUE(wait_state(id, "active")) << state_of(id);
  const std::uint16_t port = bound_port(id);

  // The name travels to the server, which resolves it.
  const std::string command = "curl -s --max-time 20 --socks5-hostname 127.0.0.1:" + std::to_string(port) +
                              " http://localhost:" + std::to_string(web.port()) + "/";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string body;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) body.append(buffer, n);
  ::pclose(pipe);
  EXPECT_EQ(body, "hello through the tunnel");

  // An unreachable target gets "connection refused" and the forward goes on.
  const std::uint16_t closed = forward_test::closed_port();
  const std::string request = std::string("\x05\x01\x00", 3) + std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) +
                              std::string(1, static_cast<char>(closed >> 8)) +
                              std::string(1, static_cast<char>(closed & 0xFF));
  EXPECT_EQ(forward_test::exchange(port, request, false), std::string("\x05\x00\x05\x05\x00\x01\0\0\0\0\0\0", 12));
  EXPECT_EQ(state_of(id), "active");
  EXPECT_EQ(active(id)->total_connections, 2u);
  ASSERT_TRUE(test::wait_until([&] { return active(id)->failed_connections == 1; }, 20s));
  EXPECT_EQ(active(id)->last_error.value_or("").rfind("the server could not connect to 127.0.0.1:" +
                                                          std::to_string(closed) + ": ",
                                                      0),
            0u)
      << active(id)->last_error.value_or("");

  // A client that greets and then says nothing is let go when the
  // handshake's time runs out, and nothing more is written to it.
  forward_test::OpenClient silent(port);
  ASSERT_TRUE(silent.send(std::string("\x05\x01\x00", 3)));
  EXPECT_EQ(silent.receive(2), std::string("\x05\x00", 2));
  clock_->advance(14s);
  EXPECT_FALSE(silent.closed_by_peer(200));
  clock_->advance(1s);
  EXPECT_TRUE(silent.closed_by_peer(5000));
  EXPECT_TRUE(test::wait_until([&] { return active(id)->open_connections == 0; }, 60s));
}

TEST_F(ForwardEngineTest, ARemoteForwardOnPortZeroReportsItsPortAndItsRelaysEndWithIt) {
  TargetServer echo(TargetServer::Mode::Echo);
  const std::string id = save("remote", 0, echo.port());
  const json::Value reply = start(id);
  EXPECT_TRUE(reply.find("boundPort")->is_null());
  ASSERT_TRUE(wait_state(id, "active")) << state_of(id) << sshd->log();
  const std::uint16_t port = bound_port(id);
  ASSERT_NE(port, 0);
  EXPECT_EQ(active(id)->description, "box 127.0.0.1:" + std::to_string(port) + " \u2192 127.0.0.1:" +
                                         std::to_string(echo.port()));

  forward_test::OpenClient held(port);
  ASSERT_TRUE(held.connected());
  ASSERT_TRUE(held.send("ping"));
  EXPECT_EQ(held.receive(4), "ping");
  EXPECT_EQ(active(id)->open_connections, 1u);

  // Stopping cancels the server's listener and cuts the relayed
  // connection: no tunnel outlives its forward.
  ok(R"({"cmd":"stopForward","id":)" + quoted(id) + "}", "unit");
  EXPECT_TRUE(held.closed_by_peer(10000));
  EXPECT_TRUE(test::wait_until(
      [&] { return forward_test::exchange(port, "x", true, 200).rfind("connect:", 0) == 0; }, 10s));
}

// The server's side listens and hands each connection back to this
// computer, where nothing listens on the destination: the remote forward
// stays active and counts each relay it could not start, with the place it
// tried and the system's reason.
TEST_F(ForwardEngineTest, ARemoteForwardWhoseLocalDestinationRefusesCountsTheFailures) {
  const std::uint16_t closed = forward_test::closed_port();
  const std::string id = save("remote", 0, closed);
  start(id);
  ASSERT_TRUE(wait_state(id, "active")) << state_of(id) << sshd->log();
  const std::uint16_t port = bound_port(id);
  ASSERT_NE(port, 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(forward_test::exchange(port, "x"), "");
  ASSERT_TRUE(test::wait_until([&] { return active(id)->failed_connections == 2; }, 20s))
      << active(id)->failed_connections;
  EXPECT_EQ(state_of(id), "active");
  EXPECT_EQ(active(id)->last_error.value_or(""),
            "could not connect to 127.0.0.1:" + std::to_string(closed) + ": Connection refused (os error 111)");
}

TEST_F(ForwardEngineTest, ACutConnectionShowsReconnectingThenActiveAgain) {
  TargetServer echo(TargetServer::Mode::Echo);
  const std::string host = add_relayed_host();
  const std::string id = save("local", 0, echo.port(), false, host);
  start(id);
  ASSERT_TRUE(wait_state(id, "active")) << state_of(id);
  const std::uint16_t port = bound_port(id);

  events(EventKind::ActiveForwardChanged);
  relay_->cut();
  // The loss is noticed at the next two-second look, and the forward comes
  // back after the first pause; the windows see both. Time moves on only
  // while the forward has something to wait for: once the loss is seen, a
  // few seconds cover the pause, and the reconnection's own time limits
  // (the shortest is 15 s) never run out however slowly the machine
  // connects.
  std::vector<std::string> states;
  int advanced_after_loss = 0;
  ASSERT_TRUE(test::wait_until(
      [&] {
        for (const auto& event : events(EventKind::ActiveForwardChanged)) {
          auto value = json::parse_document(event);
          const json::Value* state = value->find("data")->find("forward")->find("state");
          const std::string name = text_of(*state, "state");
          if (states.empty() || states.back() != name) states.push_back(name);
          if (name == "reconnecting") {
            EXPECT_EQ(text_of(*state, "error"), "connection error: the SSH connection closed");
          }
        }
        const bool lost = std::find(states.begin(), states.end(), "reconnecting") != states.end();
        if (lost && states.back() == "active") return true;
        if (!lost) {
          clock_->advance(1s);
        } else if (advanced_after_loss < 8 && clock_->sleeper_count() >= 2) {
          // The supervisor sleeps out its pause beside the counter publisher.
          clock_->advance(1s);
          ++advanced_after_loss;
        }
        return false;
      },
      30s))
      << ::testing::PrintToString(states);
  // The listener stayed bound across the reconnection.
  EXPECT_EQ(bound_port(id), port);
  EXPECT_EQ(forward_test::exchange(port, "again"), "again");
}

// A client that comes while the link is silent waits for its channel until
// the keepalives give the connection up; its failure is the lost link, not
// a target the server could not reach.
TEST_F(ForwardEngineTest, AClientWhoseChannelWaitsOnADyingLinkIsToldTheConnectionClosed) {
  TargetServer echo(TargetServer::Mode::Echo);
  const std::string host = add_relayed_host();
  const std::string id = save("local", 0, echo.port(), false, host);
  start(id);
  ASSERT_TRUE(wait_state(id, "active")) << state_of(id);
  const std::uint16_t port = bound_port(id);

  relay_->stall(true);
  std::thread client([port] { (void)forward_test::exchange(port, "x", true, 30000); });
  ASSERT_TRUE(test::wait_until([&] { return active(id) && active(id)->open_connections == 1; }, 20s));
  // Keepalives go out and stay unanswered until the connection is given up.
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto view = active(id);
        if (view && view->failed_connections == 1) return true;
        clock_->advance(1s);
        return false;
      },
      30s));
  EXPECT_EQ(active(id)->last_error, "the SSH connection closed");
  relay_->stall(false);
  client.join();
}

TEST_F(ForwardEngineTest, AnUnreachableHostIsRetriedWithAGrowingPause) {
  const std::uint16_t closed = forward_test::closed_port();
  const std::string host = text_of(
      ok(R"({"cmd":"createHost","input":)" + sshd_host_input("gone", closed, credential_) + "}", "host"), "id");
  const std::string id = save("local", 0, 9, false, host);
  start(id);
  auto attempts = [&] {
    int n = 0;
    for (const auto& event : events(EventKind::ActiveForwardChanged)) {
      if (event.find("reconnecting") != std::string::npos) ++n;
    }
    return n;
  };
  // The counter publisher's first look publishes the forward as it is then;
  // on a slow machine that look may come after the first failure and carry
  // "reconnecting" too. Counting starts once both the publisher and the
  // supervisor's pause sleep, after which only attempts publish.
  int first = 0;
  ASSERT_TRUE(test::wait_until(
      [&] {
        first += attempts();
        return first >= 1 && clock_->sleeper_count() >= 2;
      },
      10s));
  attempts();
  // The pauses are 2, 4 and 8 seconds: nothing happens a moment early.
  for (auto pause : {2s, 4s, 8s}) {
    ASSERT_TRUE(test::wait_until([&] { return clock_->sleeper_count() >= 2; }, 60s));
    clock_->advance(pause - 100ms);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(attempts(), 0) << "retried before " << pause.count() << " s";
    clock_->advance(100ms);
    EXPECT_TRUE(test::wait_until([&] { return attempts() == 1; }, 60s)) << pause.count();
  }
  EXPECT_EQ(state_of(id).rfind("reconnecting: connection error:", 0), 0u) << state_of(id);
}

TEST_F(ForwardEngineTest, AServerThatRefusesRemoteForwardingFailsTheForwardForGood) {
  auto refusing = test::start_keyed_sshd({.extra_config = {"AllowTcpForwarding local"}});
  ASSERT_TRUE(refusing) << refusing.error();
  const std::string host = add_host_for("strict", *refusing);
  const std::string id = save("remote", 8022, 9, false, host);
  start(id);
  ASSERT_TRUE(wait_state(id,
                          "failed: the server refused to listen on 127.0.0.1:8022 (the port may be in use, or "
                          "AllowTcpForwarding / GatewayPorts may forbid it)"))
      << state_of(id);
  // Failed stays listed until stopped; a start answers with it unchanged.
  EXPECT_EQ(text_of(*start(id).find("state"), "state"), "failed");
  manager().stop_all();
}

TEST_F(ForwardEngineTest, StartErrorsAndAnOccupiedPort) {
  EXPECT_EQ(error(R"({"cmd":"startForward","id":"6f1c1b7e-1d2a-4c3b-9e4f-5a6b7c8d9e0f"})").message,
            "not found: port forward");
  TargetServer occupier(TargetServer::Mode::Echo);
  const std::string id = save("local", occupier.port(), 9);
  const ApiError busy = error(R"({"cmd":"startForward","id":)" + quoted(id) + "}");
  EXPECT_EQ(error_code_name(busy.code), "connection");
  EXPECT_EQ(busy.message, "connection error: could not listen on 127.0.0.1:" + std::to_string(occupier.port()) +
                              ": Address already in use");
  EXPECT_FALSE(active(id));
  EXPECT_TRUE(events(EventKind::ActiveForwardChanged).empty());
  lock_vault();
  EXPECT_EQ(error(R"({"cmd":"startForward","id":)" + quoted(id) + "}").message, "the vault is locked");
}

// Stopping a forward closes its accepted connections first, which leaves
// them in TIME_WAIT on the forward's own port; a fixed port must still bind
// again at once rather than stay "in use" for a minute.
TEST_F(ForwardEngineTest, AForwardStoppedWithOpenConnectionsBindsItsFixedPortAgainAtOnce) {
  TargetServer target(TargetServer::Mode::Echo);
  const std::uint16_t port = forward_test::closed_port();
  const std::string id = save("local", port, target.port());
  start(id);
  ASSERT_TRUE(wait_state(id, "active")) << state_of(id);
  {
    forward_test::OpenClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("ping"));
    EXPECT_EQ(client.receive(4), "ping");
    ok(R"({"cmd":"stopForward","id":)" + quoted(id) + "}", "unit");
    EXPECT_TRUE(client.closed_by_peer(10000));
  }
  const json::Value again = start(id);
  const json::Value* bound = again.find("boundPort");
  ASSERT_NE(bound, nullptr) << "the port did not bind again";
  EXPECT_EQ(bound->as_unsigned(), port);
  ASSERT_TRUE(wait_state(id, "active")) << state_of(id);
  EXPECT_EQ(forward_test::exchange(port, "pong", true, 5000), "pong");
}

TEST_F(ForwardEngineTest, DeletingAHostStopsOnlyItsForwardsAndLockingStopsTheRest) {
  TargetServer echo(TargetServer::Mode::Echo);
  const std::string other = add_sshd_host("other");
  const std::string mine = save("local", 0, echo.port());
  const std::string theirs = save("remote", 0, echo.port(), false, other);
  const std::string dynamic = save("dynamic", 0, std::nullopt, false, other);
  for (const auto& id : {mine, theirs, dynamic}) {
    start(id);
    ASSERT_TRUE(wait_state(id, "active")) << state_of(id);
  }
  const std::uint16_t remote_port = bound_port(theirs);
  forward_test::OpenClient held(remote_port);
  ASSERT_TRUE(held.send("x"));
  EXPECT_EQ(held.receive(1), "x");

  events_->drain();
  ok(R"({"cmd":"deleteHost","id":)" + quoted(other) + "}", "unit");
  std::map<std::string, int> published;
  for (const Event& event : events_->drain()) ++published[std::string(event.name())];
  EXPECT_EQ(published["activeForwardRemoved"], 2);
  // Its saved forwards went with it, announced once.
  EXPECT_EQ(published["forwardsChanged"], 1);
  const json::Value listed = ok(R"({"cmd":"listForwards","hostId":null})", "forwards");
  std::vector<std::string> saved;
  for (const json::Value& forward : listed.as_array()) saved.push_back(text_of(forward, "id"));
  EXPECT_EQ(saved, std::vector<std::string>{mine});
  EXPECT_TRUE(active(mine));
  EXPECT_FALSE(active(theirs));
  // The remote forward's relayed connection went with its host.
  EXPECT_TRUE(held.closed_by_peer(10000));

  // With sessions kept over a lock, forwards keep running too; without,
  // the lock stops every one.
  set_settings([](AppSettings& settings) { settings.keep_sessions_on_lock = true; });
  lock_vault();
  EXPECT_TRUE(active(mine));
  ok(R"({"cmd":"vaultUnlock","password":"quick password"})", "vaultStatus");
  set_settings([](AppSettings& settings) { settings.keep_sessions_on_lock = false; });
  events(EventKind::ActiveForwardRemoved);
  lock_vault();
  EXPECT_TRUE(manager().list_active().empty());
  EXPECT_EQ(events(EventKind::ActiveForwardRemoved).size(), 1u);
}

TEST_F(ForwardEngineTest, ATerminalThatConnectsStartsItsHostsAutoStartForwards) {
  spawn_background(manager().auto_start_task(core().events().subscribe()));
  TargetServer occupier(TargetServer::Mode::Echo);
  const std::string starts = save("dynamic", 0, std::nullopt, true);
  const std::string busy = save("local", occupier.port(), 9, true);
  const std::string manual = save("local", 0, 9, false);

  const std::string session = text_of(
      ok(R"({"cmd":"openSession","target":{"kind":"host","hostId":)" + quoted(host_) +
             R"(,"accountId":null},"cols":80,"rows":24})",
         "session"),
      "id");
  ASSERT_TRUE(wait_state(starts, "active")) << state_of(starts);
  EXPECT_FALSE(active(manual));
  std::vector<std::string> failures;
  ASSERT_TRUE(test::wait_until(
      [&] {
        for (auto& e : events(EventKind::ForwardAutoStartFailed)) failures.push_back(e);
        return !failures.empty();
      },
      20s));
  EXPECT_EQ(failures.front(), R"({"event":"forwardAutoStartFailed","data":{"forwardId":)" + quoted(busy) +
                                  R"(,"hostId":)" + quoted(host_) + R"(,"name":"local 127.0.0.1:)" +
                                  std::to_string(occupier.port()) +
                                  " \u2192 127.0.0.1:9\",\"message\":\"connection error: could not listen on "
                                  "127.0.0.1:" +
                                  std::to_string(occupier.port()) + ": Address already in use\"}}");
  ok(R"({"cmd":"closeSession","id":)" + quoted(session) + "}", "unit");
}

// A server that forbids TCP forwarding altogether. Local and dynamic
// forwards still listen and stay active: the server refuses each
// connection's channel, so each client is let go (a SOCKS client after
// "connection refused") and the next one fares the same. A remote forward's
// listen request is refused, which fails the forward for good.
TEST_F(ForwardEngineTest, AServerWithoutTcpForwardingRefusesEachKindItsOwnWay) {
  auto strict = test::start_keyed_sshd({.extra_config = {"AllowTcpForwarding no"}});
  ASSERT_TRUE(strict) << strict.error();
  const std::string host = add_host_for("strict", *strict);
  TargetServer echo(TargetServer::Mode::Echo);
  const std::uint16_t remote_port = forward_test::closed_port();
  const std::string socks_request = std::string("\x05\x01\x00", 3) +
                                    std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) +
                                    std::string(1, static_cast<char>(echo.port() >> 8)) +
                                    std::string(1, static_cast<char>(echo.port() & 0xFF));
  struct Case {
    std::string kind;
    std::uint16_t bind_port;
    std::string state;
    std::string sent;      // by each of two clients
    std::string answered;  // to each, before the forward lets it go
  };
  const Case cases[] = {
      {"local", 0, "active", "ping", ""},
      {"dynamic", 0, "active", socks_request, std::string("\x05\x00\x05\x05\x00\x01\0\0\0\0\0\0", 12)},
      {"remote", remote_port,
       "failed: the server refused to listen on 127.0.0.1:" + std::to_string(remote_port) +
           " (the port may be in use, or AllowTcpForwarding / GatewayPorts may forbid it)",
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // A dynamic forward has no target. Filled in place rather than chosen
    // between two optionals, which GCC 12 wrongly calls maybe uninitialized
    // in a Release build.
    std::optional<std::uint16_t> target;
    if (c.kind != "dynamic") target.emplace(echo.port());
    const std::string id = save(c.kind, c.bind_port, target, false, host);
    start(id);
    ASSERT_TRUE(wait_state(id, c.state)) << state_of(id) << strict->log();
    if (c.kind == "remote") {
      EXPECT_TRUE(forward_test::listening_addresses(remote_port).empty());
    } else {
      for (int client = 0; client < 2; ++client) {
        EXPECT_EQ(forward_test::exchange(bound_port(id), c.sent, false), c.answered) << client;
      }
      EXPECT_TRUE(test::wait_until([&] { return active(id)->open_connections == 0; }, 60s));
      EXPECT_EQ(active(id)->total_connections, 2u);
      EXPECT_EQ(state_of(id), "active");
    }
    ok(R"({"cmd":"stopForward","id":)" + quoted(id) + "}", "unit");
  }
  EXPECT_EQ(echo.accepted(), 0) << "the server connected although it forbids forwarding";
}

// Where a remote forward listens is the server's choice: under
// "GatewayPorts no" on loopback whatever address was asked for, under
// "clientspecified" on the address asked for. The protocol does not tell
// the client which, so the forward shows the port it was granted and the
// address only as asked, never as where it listens. The
// non-loopback address asked of "clientspecified" is 127.0.0.2, which the
// server treats like any other address but which keeps the test's port off
// the machine's network interfaces.
TEST_F(ForwardEngineTest, GatewayPortsDecidesWhereTheServerListensForARemoteForward) {
  TargetServer echo(TargetServer::Mode::Echo);
  std::set<std::string> loopback{"127.0.0.1"};
  if (std::ifstream("/proc/net/if_inet6").peek() != EOF) loopback.insert("::1");
  struct Case {
    std::string gateway_ports;
    std::string bind_address;
    std::set<std::string> listening;
  };
  const Case cases[] = {
      {"no", "0.0.0.0", loopback},
      {"no", "127.0.0.2", loopback},
      {"clientspecified", "127.0.0.2", {"127.0.0.2"}},
  };
  std::map<std::string, std::pair<test::SshdHost, std::string>> servers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateway_ports + " " + c.bind_address);
    if (servers.count(c.gateway_ports) == 0) {
      auto server = test::start_keyed_sshd({.extra_config = {"GatewayPorts " + c.gateway_ports}});
      ASSERT_TRUE(server) << server.error();
      const std::string host = add_host_for("gw-" + c.gateway_ports, *server);
      servers.emplace(c.gateway_ports, std::make_pair(std::move(*server), host));
    }
    const std::string& host = servers.at(c.gateway_ports).second;
    const std::string id = save("remote", 0, echo.port(), false, host, c.bind_address);
    start(id);
    ASSERT_TRUE(wait_state(id, "active")) << state_of(id);
    const std::uint16_t port = bound_port(id);
    ASSERT_NE(port, 0);
    EXPECT_EQ(active(id)->description, "gw-" + c.gateway_ports + " port " + std::to_string(port) + " (asked for " +
                                           c.bind_address + "; the server decides where it listens) \u2192 127.0.0.1:" +
                                           std::to_string(echo.port()));
    EXPECT_EQ(forward_test::listening_addresses(port), c.listening);
    const std::string through_loopback = forward_test::exchange(port, "hello");
    if (c.listening.count("127.0.0.1") != 0) {
      EXPECT_EQ(through_loopback, "hello");
    } else {
      EXPECT_EQ(through_loopback.rfind("connect:", 0), 0u) << through_loopback;
    }
    // The cancel names the address asked for, and the server lets go of
    // whatever it bound for it.
    ok(R"({"cmd":"stopForward","id":)" + quoted(id) + "}", "unit");
    EXPECT_TRUE(test::wait_until([&] { return forward_test::listening_addresses(port).empty(); }, 60s));
  }
}

// A session lost to a host that then stays unreachable: the pauses between
// attempts double up to a minute (2, 4, 8, 16, 32, 60, 60 seconds), each
// counted from the end of the attempt before. Once a session has come up
// again, the pauses start over.
TEST_F(ForwardEngineTest, ThePauseBetweenAttemptsDoublesUpToAMinuteAndStartsOverAfterASession) {
  TargetServer echo(TargetServer::Mode::Echo);
  const std::string host = add_relayed_host();
  const std::string id = save("local", 0, echo.port(), false, host);
  start(id);
  ASSERT_TRUE(wait_state(id, "active")) << state_of(id);

  // Time moves only once the forward's tasks have settled into their sleeps.
  auto settle = [&] { EXPECT_TRUE(test::settle(*clock_)); };
  auto collect = [&](std::vector<std::string>& into) {
    for (auto& state : published_states(id)) into.push_back(std::move(state));
    return !into.empty();
  };
  auto is_failed_attempt = [](const std::string& state) {
    return state.rfind("reconnecting: connection error: ", 0) == 0 &&
           state != "reconnecting: connection error: the SSH connection closed";
  };
  // The relay resets the connection and turns every new one away. The loss
  // shows at the forward's next two-second look (or at once, when its
  // first look comes after the reset); the first attempt follows 2 s
  // later, so within 4 s.
  auto lose_session_to_an_unreachable_host = [&] {
    published_states(id);
    relay_->refuse(true);
    relay_->cut();
    std::vector<std::string> states;
    for (int second = 0; second < 4 && !std::any_of(states.begin(), states.end(), is_failed_attempt); ++second) {
      settle();
      clock_->advance(1s);
      settle();
      collect(states);
    }
    test::wait_until([&] { return collect(states) && is_failed_attempt(states.back()); }, 10s);
    ASSERT_GE(states.size(), 2u) << ::testing::PrintToString(states);
    EXPECT_EQ(states.front(), "reconnecting: connection error: the SSH connection closed");
    EXPECT_TRUE(is_failed_attempt(states.back())) << ::testing::PrintToString(states);
  };
  // Nothing is tried a moment before the pause ends; at its end exactly one
  // attempt is made, whose outcome is returned.
  auto attempt_after = [&](std::chrono::seconds pause) -> std::string {
    settle();
    clock_->advance(pause - 100ms);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(published_states(id), std::vector<std::string>{}) << "tried before " << pause.count() << " s";
    clock_->advance(100ms);
    std::vector<std::string> states;
    EXPECT_TRUE(test::wait_until([&] { return collect(states); }, 60s)) << pause.count();
    std::this_thread::sleep_for(50ms);
    collect(states);
    EXPECT_EQ(states.size(), 1u) << ::testing::PrintToString(states);
    return states.empty() ? std::string() : states.front();
  };

  lose_session_to_an_unreachable_host();
  for (auto pause : {4s, 8s, 16s, 32s, 60s, 60s}) {
    const std::string state = attempt_after(pause);
    EXPECT_TRUE(is_failed_attempt(state)) << pause.count() << ": " << state;
  }
  relay_->refuse(false);
  EXPECT_EQ(attempt_after(60s), "active");

  // Lost again: the pauses begin anew, not at a minute.
  lose_session_to_an_unreachable_host();
  EXPECT_TRUE(is_failed_attempt(attempt_after(4s)));
  relay_->refuse(false);
  EXPECT_EQ(attempt_after(8s), "active");
  EXPECT_EQ(forward_test::exchange(bound_port(id), "again"), "again");
}

// Stopping a remote forward asks the server to stop listening, but waits no
// more than five seconds for its answer: a server that never answers holds
// the forward's connection that long and no longer.
TEST_F(ForwardEngineTest, AStoppedRemoteForwardWaitsFiveSecondsAtMostForTheCancelsAnswer) {
  TargetServer echo(TargetServer::Mode::Echo);
  const std::string host = add_relayed_host();
  const std::string id = save("remote", 0, echo.port(), false, host);
  start(id);
  ASSERT_TRUE(wait_state(id, "active")) << state_of(id);
  auto leased = [&] {
    for (const auto& connection : connections_of(host)) {
      if (connection->leases() > 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(leased());

  // From here on the server hears nothing: the cancel is held in the relay.
  relay_->stall(true);
  ok(R"({"cmd":"stopForward","id":)" + quoted(id) + "}", "unit");
  ASSERT_TRUE(test::wait_until([&] { return relay_->held(test::TcpRelay::Direction::to_server) > 0; }, 60s));
  clock_->advance(4900ms);
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(leased()) << "gave up on the answer early";
  clock_->advance(100ms);
  EXPECT_TRUE(test::wait_until([&] { return !leased(); }, 60s)) << "still waiting for the answer";
  relay_->stall(false);
}

}  // namespace
}  // namespace qor::engine_test
