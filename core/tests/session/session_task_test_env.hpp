#pragma once

// A real SessionManager whose sessions run terminal_session_task against
// real SSH servers, with one manual clock for the task's back-off and the
// pool's time limits, and a log of every event and observer call that the
// test thread reads.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "qor/events/event_bus.hpp"
#include "qor/events/event_id.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/session/session_task.hpp"
#include "qor/ssh/static_auth.hpp"
#include "ssh/ssh_fixture.hpp"
#include "support/endpoint.hpp"
#include "support/process.hpp"

namespace qor::test {

using namespace std::chrono_literals;

// Waits in real time until `done` holds or `limit` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return wait_until(done, limit);
}

// One event of a session as the test saw it: a state it was put in, or its
// removal.
struct SeenEvent {
  Uuid id;
  std::optional<SessionState> state;  // none for sessionRemoved
};

struct TaskEnv {
  TaskEnv() : runtime(2) {
    manual = std::make_shared<ManualClock>();
    pool = ConnectionPool::create(runtime.executor(), manual);
    verifier = std::make_shared<KnownHostsVerifier>("");
    login = std::make_shared<SecretAuthenticator>();
    login->set(std::nullopt, SecretAuthenticator::private_key(user_key().private_text));
    watch.emplace(events.subscribe());
    SessionObserver observer = [this](const SessionInfo& info, const SessionEvent& event) {
      std::lock_guard lock(mutex);
      observed.emplace_back(info.id, event);
    };
    manager = std::make_unique<SessionManager>(events, observer, manual, [this](SessionTaskStart start) {
      runtime.spawn(terminal_session_task(std::move(start)));
    });
    runtime.start();
  }

  ~TaskEnv() {
    // Sessions first, then the connections they used, then the runtime.
    manager->close_all();
    eventually([&] { return manager->registry()->size() == 0; }, 20s);
    auto close_pool = [](std::shared_ptr<ConnectionPool> p) -> asio::awaitable<int> {
      co_await p->close_all();
      co_return 0;
    };
    auto done = asio::co_spawn(asio::make_strand(runtime.executor()), close_pool(pool), asio::use_future);
    done.wait_for(20s);
    pool.reset();
    // Every countdown still pending runs out, and one a woken task starts
    // on its way out too, until no task sleeps on the manual clock.
    eventually([&] {
      if (manual->sleeper_count() == 0) return true;
      manual->advance(1h);
      return false;
    });
    runtime.stop();
  }

  void trust(const Endpoint& endpoint) { verifier->add_line(endpoint.known_hosts_line()); }

  SessionConnector connector() {
    return [this](const Uuid& session_id) -> tl::expected<SessionConnectContext, CoreError> {
      if (connector_error) return tl::make_unexpected(*connector_error);
      SshContext ssh;
      ssh.host_keys = verifier;
      ssh.login = login;
      ssh.keepalive = 15s;
      ssh.session_id = session_id;
      return SessionConnectContext{pool, ssh};
    };
  }

  Uuid open(const ConnectSpec& spec, std::uint32_t cols = 80, std::uint32_t rows = 24) {
    auto info = manager->open(spec, SessionTarget::quick(spec.username, spec.address, spec.port), std::nullopt,
                              std::nullopt, SessionAccount{spec.username, std::nullopt, std::nullopt, false}, cols,
                              rows, connector());
    return info.id;
  }

  void send(const Uuid& id, SessionCommand command) {
    auto sent = manager->send(id, std::move(command));
    ASSERT_TRUE(sent) << sent.error().message();
  }
  void type(const Uuid& id, std::string text) { send(id, SessionCommand::input(SharedBytes(std::move(text)))); }

  // Everything the session's terminal has shown, as a view attaching now
  // would replay it.
  std::string screen(const Uuid& id) {
    auto attached = manager->subscribe(id);
    return attached ? attached->replay : std::string();
  }
  bool wait_screen(const Uuid& id, const std::string& text, std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return screen(id).find(text) != std::string::npos; }, limit);
  }

  // Takes in the events published so far.
  void drain_events() {
    std::lock_guard lock(mutex);
    for (;;) {
      auto next = watch->try_recv();
      if (!next) {
        EXPECT_NE(next.error().kind, BroadcastError::Kind::lagged) << "the test fell behind the event bus";
        if (next.error().kind != BroadcastError::Kind::lagged) return;
        continue;
      }
      if (const auto* changed = next->data<SessionChanged>()) {
        seen.push_back({changed->session.id, changed->session.state});
      } else if (next->kind() == EventKind::SessionRemoved) {
        if (const auto* removed = next->data<EventId>()) seen.push_back({removed->id, std::nullopt});
      }
    }
  }

  // The states the session was put in, oldest first; a removal ends the
  // list as std::nullopt.
  std::vector<std::optional<SessionState>> history(const Uuid& id) {
    drain_events();
    std::lock_guard lock(mutex);
    std::vector<std::optional<SessionState>> out;
    for (const auto& event : seen)
      if (event.id == id) out.push_back(event.state);
    return out;
  }

  std::optional<SessionState> last_state(const Uuid& id) {
    auto states = history(id);
    for (auto it = states.rbegin(); it != states.rend(); ++it)
      if (*it) return *it;
    return std::nullopt;
  }

  // Waits until the session has been put in a state that `match` accepts,
  // counting only states from event number `from` on.
  std::optional<SessionState> wait_state(const Uuid& id, const std::function<bool(const SessionState&)>& match,
                                         std::size_t from = 0, std::chrono::milliseconds limit = 20s) {
    std::optional<SessionState> found;
    eventually(
        [&] {
          auto states = history(id);
          for (std::size_t i = from; i < states.size(); ++i) {
            if (states[i] && match(*states[i])) {
              found = states[i];
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }

  bool removed(const Uuid& id) {
    auto states = history(id);
    return !states.empty() && !states.back();
  }

  std::size_t observed_count(const Uuid& id, std::size_t variant_index) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& [session, event] : observed)
      if (session == id && event.value.index() == variant_index) ++n;
    return n;
  }

  Runtime runtime;
  std::shared_ptr<ManualClock> manual;
  std::shared_ptr<ConnectionPool> pool;
  std::shared_ptr<KnownHostsVerifier> verifier;
  std::shared_ptr<SecretAuthenticator> login;
  std::optional<CoreError> connector_error;
  EventBus events;
  std::mutex mutex;
  std::optional<EventBus::Receiver> watch;
  std::vector<SeenEvent> seen;
  std::vector<std::pair<Uuid, SessionEvent>> observed;
  std::unique_ptr<SessionManager> manager;
};

template <class S>
bool is(const SessionState& state) {
  return std::holds_alternative<S>(state.state);
}

inline std::string describe(const std::vector<std::optional<SessionState>>& states) {
  std::string out;
  for (const auto& state : states) {
    if (!out.empty()) out += " -> ";
    out += state ? std::string(state->name()) : std::string("removed");
  }
  return out;
}

}  // namespace qor::test
