#pragma once

// The engine's registry of running port forwards. Starting a forward binds
// its listener (local and dynamic), registers it as "starting" and hands it
// to its supervisor task, which keeps a pooled SSH connection for it, serves
// it and reconnects it. Stopping removes the entry at once and raises the
// forward's stop signal; the supervisor then cuts every relay of the forward
// (remote ones included) and closes the listener. Every change of a running
// forward reaches the interface as "activeForwardChanged"; traffic counts at
// most once a second per forward.
//
// Locks: the registry's mutex, then a record's; neither is held across a
// wait or while an event is published. Counters are atomics.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/module/module.hpp"
#include "qor/module/ports.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/forward/forward_records.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/watch.hpp"
#include "qor/ssh/connect_spec.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

class ConnectionPool;
class Store;

// A running forward's traffic; relays add, snapshots read.
struct ForwardCounters {
  std::atomic<std::uint64_t> total_connections{0};
  std::atomic<std::uint64_t> bytes_up{0};
  std::atomic<std::uint64_t> bytes_down{0};
  std::atomic<std::uint32_t> open_connections{0};
  std::atomic<std::uint64_t> failed_connections{0};

  // A relay that could not reach its destination, or broke off: the
  // forward itself still serves, so the failure is kept beside its state.
  void note_failure(std::string text) {
    {
      std::lock_guard lock(failure_mutex_);
      last_failure_ = std::move(text);
    }
    failed_connections.fetch_add(1);
  }
  std::optional<std::string> last_failure() const {
    std::lock_guard lock(failure_mutex_);
    return last_failure_;
  }

 private:
  mutable std::mutex failure_mutex_;
  std::optional<std::string> last_failure_;
};

// The running view under its own lock; its counters are not kept here.
struct ForwardRecord {
  std::mutex mutex;
  ActiveForward view;
};

// What the engine resolves for a start: the saved forward, how its host is
// reached and the connection's label (the account's user name and the
// host's label joined by "@", or the host's label alone).
struct ForwardLaunch {
  PortForward forward;
  ConnectSpec spec;
  SshContext context;
  std::string label;
};

// What only the module answers: a start's forward resolved from the store,
// and the forwards a connected terminal starts. Each may be called from any
// thread and runs its store work off the runtime.
class ForwardLaunches {
 public:
  // The vault must be open, the forward saved and its host resolvable.
  virtual asio::awaitable<tl::expected<ForwardLaunch, CoreError>> prepare(Uuid id) const = 0;
  // The saved forwards of a host that a terminal with this login should
  // start. Locked or unreadable: none.
  virtual asio::awaitable<std::vector<PortForward>> auto_start_candidates(
      Uuid host_id, std::optional<Uuid> session_account) const = 0;

 protected:
  ~ForwardLaunches() = default;
};

// What the manager reaches: the bus its changes are announced on, the shared
// connection pool its forwards ride on, and its module's answers.
struct ForwardPorts {
  std::shared_ptr<const EventPort> events;
  std::shared_ptr<const ConnectPort> connect;
  std::shared_ptr<const ForwardLaunches> launches;
  std::shared_ptr<Clock> clock;
};

class ForwardManager final : public std::enable_shared_from_this<ForwardManager> {
 public:
  struct Running;

  explicit ForwardManager(ForwardPorts ports);
  ~ForwardManager();

  // The whole start: resolve through the engine, bind, register, announce,
  // spawn the supervisor. A forward already registered (in any state)
  // answers with its current view and nothing else happens.
  asio::awaitable<tl::expected<ActiveForward, CoreError>> start(Uuid id);
  // The start of a forward whose host's terminal connected: a failure is
  // logged and announced as "forwardAutoStartFailed".
  asio::awaitable<void> auto_start(PortForward forward);

  bool is_running(const Uuid& id) const;
  // Sorted by description, byte by byte.
  std::vector<ActiveForward> list_active() const;
  // Removes the entry, raises its stop signal, publishes
  // "activeForwardRemoved". NotFound "running port forward" otherwise.
  tl::expected<void, CoreError> stop(const Uuid& id);
  void stop_all();
  void stop_matching(const Uuid& host_id);
  // "activeForwardChanged" with a fresh view, while the forward is registered.
  void publish(const Uuid& id);
  void set_state(ForwardRecord& record, const Uuid& id, ForwardState state);

  // Follows terminals that connect and starts their hosts' auto-start
  // forwards; runs until the bus closes.
  asio::awaitable<void> auto_start_task(EventBus::Receiver events);

  // A lock that closes open work stops every forward.
  void on_locking() { stop_all(); }
  // A deleted host takes its running forwards with it. Every deletion of
  // hosts, groups or accounts is announced as "forwardsChanged": it took
  // saved forwards or cleared their account.
  void on_inventory_changed(const InventoryNotice& notice);

  Clock& clock() const noexcept { return *ports_.clock; }

 private:
  // The registry half of a start, once the listener (if any) is bound.
  tl::expected<ActiveForward, CoreError> register_and_spawn(ForwardLaunch launch,
                                                             std::optional<asio::ip::tcp::acceptor> listener,
                                                             std::optional<std::uint16_t> bound_port);
  std::optional<ActiveForward> snapshot_of(const Uuid& id) const;

  ForwardPorts ports_;
  mutable std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<Running>> running_;
};

// A copy of the record with the live counters.
ActiveForward snapshot(ForwardRecord& record, const ForwardCounters& counters);

}  // namespace qor
