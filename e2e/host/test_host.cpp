// The desktop program with a few extra commands that only the end-to-end
// tests use: a byte stream over a channel from a worker thread, a reply from
// another thread, and an error object.

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/app_acl.hpp"
#include "platform/platform.hpp"
#include "qor/json/writer.hpp"
#include "platform/byte_channel.hpp"
#include "program.hpp"
#include "qor/dispatch/api_entry.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/json/value.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/sync/sync_records.hpp"
#include "shell/app_state.hpp"
#include "updater/updater.hpp"

namespace qor::desktop {
AssetSet test_page_files();
}

using namespace qor::desktop;

namespace {

constexpr std::array<std::string_view, 8> kTestCommands = {
    "test_stream", "test_later",       "test_error",       "test_raw",
    "test_window", "test_api_direct",  "test_sync_notice", "test_session_drain"};

const Acl& test_acl() {
  static const Acl acl = [] {
    auto catalogue = application_permissions();
    auto extra = command_permissions("test:", "", kTestCommands);
    catalogue.insert(catalogue.end(), extra.begin(), extra.end());
    Capability test{"test", {"main", "session-*"}, {}};
    for (auto command : kTestCommands) test.permissions.push_back("test:" + allow_permission_id(command));
    const std::array<Capability, 2> capabilities{application_capability(), test};
    auto resolved = Acl::resolve(catalogue, capabilities);
    if (!resolved) std::abort();
    return std::move(*resolved);
  }();
  return acl;
}

// Sends `count` messages of `size` bytes from a worker thread, waiting
// whenever the channel is full: message i starts with i as four bytes, big
// endian, and is filled with i's low byte.
void stream(std::shared_ptr<ByteChannel> channel, std::uint32_t count, std::uint32_t size, Responder respond) {
  std::mutex mutex;
  std::condition_variable writable;
  bool ready = false;
  std::uint32_t full = 0;
  std::vector<std::uint8_t> message(std::max<std::uint32_t>(size, 4));
  for (std::uint32_t i = 0; i < count; ++i) {
    message.assign(message.size(), static_cast<std::uint8_t>(i));
    message[0] = static_cast<std::uint8_t>(i >> 24);
    message[1] = static_cast<std::uint8_t>(i >> 16);
    message[2] = static_cast<std::uint8_t>(i >> 8);
    message[3] = static_cast<std::uint8_t>(i);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        ready = false;
      }
      channel->on_writable([&] {
        std::lock_guard lock(mutex);
        ready = true;
        writable.notify_one();
      });
      const auto sent = channel->send_bytes(message);
      if (sent == ByteChannel::Send::Sent) break;
      if (sent == ByteChannel::Send::Closed) {
        respond(Reply::failure("channel closed"));
        return;
      }
      ++full;
      std::unique_lock lock(mutex);
      writable.wait(lock, [&] { return ready; });
    }
  }
  channel->on_writable({});
  respond(Reply::value_json("{\"sent\":" + std::to_string(count) + ",\"full\":" + std::to_string(full) + "}"));
}

void write_monitor(qor::json::Writer& w, const Monitor& m) {
  w.begin_object();
  w.key("x");
  w.integer(m.position.x);
  w.key("y");
  w.integer(m.position.y);
  w.key("width");
  w.unsigned_integer(m.size.width);
  w.key("height");
  w.unsigned_integer(m.size.height);
  w.key("scale");
  w.number(m.scale_factor);
  w.key("workX");
  w.integer(m.work_position.x);
  w.key("workY");
  w.integer(m.work_position.y);
  w.key("workWidth");
  w.unsigned_integer(m.work_size.width);
  w.key("workHeight");
  w.unsigned_integer(m.work_size.height);
  w.end_object();
}

// The calling window's state as the window operations read it.
std::string window_state(Platform& platform, Window& window) {
  std::string out;
  qor::json::Writer w(out);
  w.begin_object();
  if (auto p = window.outer_position()) {
    w.key("x");
    w.integer(p->x);
    w.key("y");
    w.integer(p->y);
  }
  if (auto s = window.inner_size()) {
    w.key("innerWidth");
    w.unsigned_integer(s->width);
    w.key("innerHeight");
    w.unsigned_integer(s->height);
  }
  if (auto s = window.outer_size()) {
    w.key("outerWidth");
    w.unsigned_integer(s->width);
    w.key("outerHeight");
    w.unsigned_integer(s->height);
  }
  w.key("maximized");
  w.boolean(window.is_maximized().value_or(false));
  w.key("fullscreen");
  w.boolean(window.is_fullscreen().value_or(false));
  w.key("minimized");
  w.boolean(window.is_minimized().value_or(false));
  w.key("visible");
  w.boolean(window.is_visible().value_or(false));
  w.key("monitor");
  if (auto m = window.current_monitor(); m && *m) {
    write_monitor(w, **m);
  } else {
    w.null();
  }
  w.key("monitors");
  w.begin_array();
  if (auto all = platform.monitors()) {
    for (const auto& m : *all) write_monitor(w, m);
  }
  w.end_array();
  w.end_object();
  return out;
}

// `count` vaultStatus requests through the request road alone, one after
// another on the runtime, without the page and the bridge: the median and
// the fastest time of one, in microseconds.
asio::awaitable<void> time_api_requests(std::shared_ptr<AppState> state, std::uint32_t count, Responder respond) {
  const qor::json::Value request = *qor::json::parse_request(R"({"user":"local","command":{"cmd":"vaultStatus"}})");
  std::vector<double> micros;
  std::string last;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto outcome = co_await qor::run_api_request(state->core, request);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    last = std::move(outcome.json);
  }
  std::sort(micros.begin(), micros.end());
  const double median = micros.empty() ? 0 : micros[micros.size() / 2];
  const double fastest = micros.empty() ? 0 : micros.front();
  respond(Reply::value_json("{\"medianUs\":" + std::to_string(median) + ",\"fastestUs\":" + std::to_string(fastest) +
                            ",\"reply\":" + last + "}"));
}

// Reads a session's output straight from the engine, as a terminal
// channel's pump does but without the page, until `marker` has appeared:
// the bytes from the first chunk to the marker and the time they took.
asio::awaitable<void> drain_session(qor::Broadcast<qor::OutputChunk>::Receiver receiver, std::string marker,
                                    Responder respond) {
  std::uint64_t bytes = 0;
  std::uint64_t lost = 0;
  std::string tail;
  std::chrono::steady_clock::time_point first;
  for (;;) {
    auto next = co_await receiver.recv(asio::use_awaitable);
    if (!next) {
      if (next.error().kind == qor::BroadcastError::Kind::closed) {
        respond(Reply::failure("the session ended"));
        co_return;
      }
      lost += next.error().missed;
      continue;
    }
    if (bytes == 0) first = std::chrono::steady_clock::now();
    bytes += next->size();
    tail += next->view();
    if (tail.find(marker) != std::string::npos) break;
    if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();
  respond(Reply::value_json("{\"bytes\":" + std::to_string(bytes) + ",\"ms\":" + std::to_string(ms) +
                            ",\"lostChunks\":" + std::to_string(lost) + "}"));
}

void add_test_commands(App& app, const std::shared_ptr<AppState>& state) {
  // Subscribes at once, in call order with the page's other commands, so
  // that input sent after this call is seen in full.
  app.commands().add_task("test_session_drain", [state](Call& call, Responder respond) {
    auto session = call.args().required<qor::Uuid>("sessionId");
    if (!session) return respond(Reply::failure(session.error()));
    auto marker = call.args().required<std::string>("marker");
    if (!marker) return respond(Reply::failure(marker.error()));
    auto subscription = state->core.sessions().subscribe(*session);
    if (!subscription) return respond(Reply::failure(subscription.error().message()));
    state->runtime.spawn(drain_session(std::move(subscription->receiver), std::move(*marker), std::move(respond)));
  });
  // Publishes a sync notice on the engine's bus, as the folder sync does.
  app.commands().add("test_sync_notice", [state](Call& call) {
    auto pair = call.args().required<std::string>("pairName");
    if (!pair) return Reply::failure(pair.error());
    auto message = call.args().required<std::string>("message");
    if (!message) return Reply::failure(message.error());
    state->core.events().publish(
        qor::Event(qor::EventKind::SyncNotice, qor::SyncNoticeData{qor::Uuid::v4(), *pair, *message}));
    return Reply::null();
  });
  app.commands().add_task("test_api_direct", [state](Call& call, Responder respond) {
    auto count = call.args().required<std::uint32_t>("count");
    if (!count) return respond(Reply::failure(count.error()));
    state->runtime.spawn(time_api_requests(state, *count, std::move(respond)));
  });
  app.commands().add("test_raw", [](Call& call) {
    if (!call.raw()) return Reply::failure("expected raw bytes");
    std::uint32_t sum = 0;
    for (auto b : call.body()) sum = sum * 31 + b;
    return Reply::value_json("{\"stageId\":\"" + std::string(call.header("stage-id").value_or("")) +
                             "\",\"size\":" + std::to_string(call.body().size()) + ",\"sum\":" + std::to_string(sum) +
                             "}");
  });
  app.commands().add("test_window", [](Call& call) {
    Window* window = call.platform().window(call.window_label());
    if (!window) return Reply::failure("no window");
    auto action = call.args().required<std::string>("action");
    if (!action) return Reply::failure(action.error());
    WindowResult<void> done;
    if (*action == "place") {
      done = window->set_inner_size_logical(900, 600);
      if (done) done = window->set_outer_position_logical(100, 80);
    } else if (*action == "maximize") {
      done = window->maximize();
    } else if (*action == "unmaximize") {
      done = window->unmaximize();
    } else if (*action == "fullscreen") {
      done = window->set_fullscreen(true);
    } else if (*action == "unfullscreen") {
      done = window->set_fullscreen(false);
    } else if (*action != "state") {
      return Reply::failure("unknown action");
    }
    if (!done) return Reply::failure(done.error());
    return Reply::value_json(window_state(call.platform(), *window));
  });
  app.commands().add_task("test_stream", [](Call& call, Responder respond) {
    auto channel = call.channel("channel");
    if (!channel) return respond(Reply::failure(channel.error()));
    auto count = call.args().required<std::uint32_t>("count");
    if (!count) return respond(Reply::failure(count.error()));
    auto size = call.args().required<std::uint32_t>("size");
    if (!size) return respond(Reply::failure(size.error()));
    std::thread(stream, std::move(*channel), *count, *size, std::move(respond)).detach();
  });
  app.commands().add_task("test_later", [](Call& call, Responder respond) {
    auto text = call.args().required<std::string>("text");
    if (!text) return respond(Reply::failure(text.error()));
    std::thread([text = std::move(*text), respond = std::move(respond)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      respond(Reply::text(text));
    }).detach();
  });
  app.commands().add("test_error", [](Call&) {
    return Reply::failure_json("{\"code\":\"locked\",\"message\":\"the vault is locked\"}");
  });
}

}  // namespace

int main(int argc, char** argv) {
#ifdef QOR_TEST_UPDATES
  // Update checks go where the test says, signed with the test's key.
  UpdateBuild& updates = update_build();
  updates.honour_test_environment = true;
  if (const char* key = std::getenv("QOR_TEST_UPDATE_PUBLIC_KEY")) updates.public_key = key;
#endif
  return run_program(argc, argv, test_page_files(), test_acl(), add_test_commands);
}
