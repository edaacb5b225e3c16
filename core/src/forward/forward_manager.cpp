// The registry of running forwards, the start of a forward and the
// auto-start of a host's forwards when a terminal to it connects.

#include "qor/events/event_id.hpp"
#include "qor/forward/forward_manager.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/address.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "forward_task.hpp"
#include "qor/forward/forward_records.hpp"
#include "qor/log/log.hpp"
#include "qor/session/session_info.hpp"
#include "qor/ssh/pool.hpp"

namespace qor {
namespace {

using asio::ip::tcp;

constexpr Logger kCoreLog{"qor_core::core"};
constexpr int kListenBacklog = 128;

// Tries each address in turn; the first that binds and listens wins. The
// address-reuse option lets a forward that just stopped take its port back
// at once (its old connections may linger in TIME_WAIT); on Linux it never
// lets a second socket take a port that is still listening.
tl::expected<tcp::acceptor, std::string> listen_on(const asio::any_io_executor& executor,
                                                   const std::vector<tcp::endpoint>& endpoints) {
  if (endpoints.empty()) return tl::unexpected(std::string("could not resolve to any address"));
  std::string last;
  for (const auto& endpoint : endpoints) {
    tcp::acceptor acceptor(executor);
    std::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(kListenBacklog, ec);
    if (!ec) return acceptor;
    last = ec.message();
  }
  return tl::unexpected(std::move(last));
}

asio::awaitable<tl::expected<tcp::acceptor, std::string>> bind_listener(asio::any_io_executor executor,
                                                                        std::string address, std::uint16_t port) {
  std::vector<tcp::endpoint> endpoints;
  std::error_code literal_error;
  const auto literal = asio::ip::make_address(address, literal_error);
  if (!literal_error) {
    endpoints.emplace_back(literal, port);
  } else {
    tcp::resolver resolver(executor);
    auto [ec, results] =
        co_await resolver.async_resolve(address, std::to_string(port), asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return tl::unexpected(ec.message());
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  co_return listen_on(executor, endpoints);
}

}  // namespace

struct ForwardManager::Running {
  std::shared_ptr<ForwardRecord> record;
  std::shared_ptr<ForwardCounters> counters;
  Watch<bool> stop{false};
};

ActiveForward snapshot(ForwardRecord& record, const ForwardCounters& counters) {
  ActiveForward view;
  {
    std::lock_guard lock(record.mutex);
    view = record.view;
  }
  view.open_connections = counters.open_connections.load();
  view.total_connections = counters.total_connections.load();
  view.bytes_up = counters.bytes_up.load();
  view.bytes_down = counters.bytes_down.load();
  view.failed_connections = counters.failed_connections.load();
  view.last_error = counters.last_failure();
  return view;
}

ForwardManager::ForwardManager(ForwardPorts ports) : ports_(std::move(ports)) {}

ForwardManager::~ForwardManager() = default;

std::optional<ActiveForward> ForwardManager::snapshot_of(const Uuid& id) const {
  std::lock_guard lock(mutex_);
  auto it = running_.find(id);
  if (it == running_.end()) return std::nullopt;
  return snapshot(*it->second->record, *it->second->counters);
}

bool ForwardManager::is_running(const Uuid& id) const {
  std::lock_guard lock(mutex_);
  return running_.count(id) != 0;
}

std::vector<ActiveForward> ForwardManager::list_active() const {
  std::vector<ActiveForward> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : running_) out.push_back(snapshot(*entry->record, *entry->counters));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ActiveForward& a, const ActiveForward& b) { return a.description < b.description; });
  return out;
}

tl::expected<void, CoreError> ForwardManager::stop(const Uuid& id) {
  std::shared_ptr<Running> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(id);
    if (it != running_.end()) {
      entry = std::move(it->second);
      running_.erase(it);
    }
  }
  if (!entry) return tl::unexpected(CoreError::not_found("running port forward"));
  entry->stop.send(true);
  ports_.events->publish(Event(EventKind::ActiveForwardRemoved, EventId{id}));
  return {};
}

void ForwardManager::stop_all() {
  std::vector<Uuid> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : running_) ids.push_back(id);
  }
  for (const auto& id : ids) (void)stop(id);
}

void ForwardManager::stop_matching(const Uuid& host_id) {
  std::vector<Uuid> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : running_) {
      std::lock_guard record_lock(entry->record->mutex);
      if (entry->record->view.host_id == host_id) ids.push_back(id);
    }
  }
  for (const auto& id : ids) (void)stop(id);
}

void ForwardManager::on_inventory_changed(const InventoryNotice& notice) {
  using Kind = InventoryNotice::Kind;
  if (notice.kind != Kind::HostDeleted && notice.kind != Kind::GroupDeleted && notice.kind != Kind::AccountDeleted) {
    return;
  }
  for (const auto& host : notice.hosts) stop_matching(host);
  // The deletion took the hosts' saved forwards or cleared a deleted
  // account from them.
  ports_.events->publish(Event(EventKind::ForwardsChanged));
}

void ForwardManager::publish(const Uuid& id) {
  auto view = snapshot_of(id);
  if (view) ports_.events->publish(Event(EventKind::ActiveForwardChanged, ActiveForwardChanged{*view}));
}

void ForwardManager::set_state(ForwardRecord& record, const Uuid& id, ForwardState state) {
  {
    std::lock_guard lock(record.mutex);
    record.view.state = std::move(state);
  }
  publish(id);
}

asio::awaitable<tl::expected<ActiveForward, CoreError>> ForwardManager::start(Uuid id) {
  auto launch = co_await ports_.launches->prepare(id);
  if (!launch) co_return tl::unexpected(std::move(launch.error()));
  if (auto running = snapshot_of(id)) co_return *running;
  auto pool = ports_.connect->connection_pool();
  if (!pool) co_return tl::unexpected(CoreError::internal("the engine has no runtime for connections"));

  std::optional<tcp::acceptor> listener;
  std::optional<std::uint16_t> bound_port;
  const PortForward& forward = launch->forward;
  if (forward.kind != ForwardKind::Remote) {
    auto bound = co_await bind_listener(pool->executor(), forward.bind_address, forward.bind_port);
    if (!bound) {
      co_return tl::unexpected(CoreError::connection(
          fmt::format("could not listen on {}:{}: {}", forward.bind_address, forward.bind_port, bound.error())));
    }
    std::error_code ec;
    const auto local = bound->local_endpoint(ec);
    if (!ec) bound_port = local.port();
    listener.emplace(std::move(*bound));
  }
  co_return register_and_spawn(std::move(*launch), std::move(listener), bound_port);
}

tl::expected<ActiveForward, CoreError> ForwardManager::register_and_spawn(ForwardLaunch launch,
                                                                         std::optional<tcp::acceptor> listener,
                                                                         std::optional<std::uint16_t> bound_port) {
  const Uuid id = launch.forward.id;
  auto entry = std::make_shared<Running>();
  entry->record = std::make_shared<ForwardRecord>();
  entry->counters = std::make_shared<ForwardCounters>();
  ActiveForward& view = entry->record->view;
  view.forward_id = id;
  view.host_id = launch.forward.host_id;
  view.kind = launch.forward.kind;
  view.description = forward_description(launch.forward, launch.label, bound_port);
  view.state = ForwardState::starting();
  view.bound_port = bound_port;

  auto pool = ports_.connect->connection_pool();
  auto task = std::make_shared<ForwardTask>(entry->stop.subscribe());
  task->manager = shared_from_this();
  task->forward = launch.forward;
  task->spec = std::move(launch.spec);
  task->context = std::move(launch.context);
  task->label = std::move(launch.label);
  task->pool = pool;
  task->record = entry->record;
  task->counters = entry->counters;
  task->relays = std::make_shared<RelayGroup>(pool->executor());

  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(id);
    if (it != running_.end()) {
      // A start that ran alongside registered first; its listener is the
      // one in use, and this one closes as it goes.
      return snapshot(*it->second->record, *it->second->counters);
    }
    running_.emplace(id, entry);
  }
  task->listener = std::move(listener);
  ActiveForward first = snapshot(*entry->record, *entry->counters);
  ports_.events->publish(Event(EventKind::ActiveForwardChanged, ActiveForwardChanged{first}));
  asio::co_spawn(asio::make_strand(pool->executor()), forward_supervisor(std::move(task)), asio::detached);
  return first;
}

asio::awaitable<void> ForwardManager::auto_start(PortForward forward) {
  auto started = co_await start(forward.id);
  if (started) co_return;
  const std::string message = started.error().message();
  kCoreLog.warn("auto-start failed: " + message, {{"forward", forward.id.to_string()}});
  ports_.events->publish(Event(EventKind::ForwardAutoStartFailed,
                               ForwardAutoStartFailedData{forward.id, forward.host_id, forward_display_name(forward), message}));
}

asio::awaitable<void> ForwardManager::auto_start_task(EventBus::Receiver events) {
  auto self = shared_from_this();
  auto executor = co_await asio::this_coro::executor;
  // Sessions seen connected: a terminal starts its host's forwards when it
  // connects, not again each time it reports a new working folder.
  std::set<Uuid> connected;
  for (;;) {
    auto [ec, next] = co_await events.recv(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    if (!next) {
      if (next.error() == BroadcastError::closed()) co_return;
      continue;  // fell behind: go on with what is there
    }
    const Event& event = *next;
    if (event.kind() == EventKind::SessionRemoved) {
      if (const auto* removed = event.data<EventId>()) connected.erase(removed->id);
      continue;
    }
    if (event.kind() != EventKind::SessionChanged) continue;
    const auto* changed = event.data<SessionChanged>();
    if (!changed) continue;
    const SessionInfo& session = changed->session;
    if (!session.state.is_connected()) {
      connected.erase(session.id);
      continue;
    }
    if (!connected.insert(session.id).second || !session.host_id) continue;
    auto candidates = co_await ports_.launches->auto_start_candidates(*session.host_id, session.account_id);
    for (auto& forward : candidates) {
      if (is_running(forward.id)) continue;
      asio::co_spawn(executor, self->auto_start(std::move(forward)), asio::detached);
    }
  }
}

}  // namespace qor
