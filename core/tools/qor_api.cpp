// qor-api: the engine's JSON API on standard input and output, for tests
// and debugging.
//
// Starts the engine on the data folder the program would use (QOR_DATA_DIR,
// else the per-user one), then reads one request per line,
//   {"id": <any JSON value>, "command": <the Command object>}
// (blank lines are skipped) and answers each with one line,
//   {"id": <the same id>, "reply": <reply object, error reply object, or the
//                                    decode failure text>}
// Every event published on the engine's bus is printed as its own line,
// {"event": …, "data": …}. Requests run concurrently, so a request parked on
// a prompt does not hold back the `respondPrompt` on a later line. The tool
// exits once standard input has ended and every request has answered.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <asio/use_future.hpp>

#include "qor/admin/admin_faults.hpp"
#include "qor/base/files.hpp"
#include "qor/base/secret.hpp"
#include "qor/dispatch/api_entry.hpp"
#include "qor/engine/core.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/events/events.hpp"
#include "qor/engine/session_wiring.hpp"
#include "qor/json/value.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/cancellation.hpp"
#include "qor/runtime/runtime.hpp"

namespace qor {
namespace {

// The admin setup's faults, for the tests that prove its undo on their
// sandbox hosts: a rule line visudo refuses, a login test made to fail.
class TestAdminFaults final : public AdminFaults {
 public:
  std::optional<std::string> rule_text(AdminSetupFault fault, const std::string& right) const override {
    if (fault != AdminSetupFault::BadRule) return std::nullopt;
    return right + "this line is not valid sudoers syntax\n";
  }
  std::optional<std::string> login_failure(AdminSetupFault fault) const override {
    if (fault != AdminSetupFault::FailVerify) return std::nullopt;
    return "the login test was made to fail (test)";
  }
};

void complain(std::string_view text) {
  std::string line = "qor-api: ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Standard output, shared by replies and events. Each line is written whole
// under one lock. Events are read from the bus only here, under that lock,
// and a reply drains them before it is written: an event the engine
// published before it replied is therefore always printed before the reply.
//
// A second receiver only rings the bell: waiting on it tells the printer
// that something was published without taking the event out of the one
// receiver that is printed from, which a reply could then miss.
//
// Lines are written by whichever thread has them, runtime threads included,
// so a reader that stops reading holds the engine back until it reads
// again: acceptable for a tool that a test or a person drives.
class Output {
 public:
  explicit Output(const EventBus& bus) : events_(bus.subscribe()), doorbell_(bus.subscribe()) {}

  void reply(const std::string& line) {
    std::lock_guard lock(mutex_);
    print_events_locked();
    write_locked(line);
    std::fflush(stdout);
  }

  void print_events() {
    std::lock_guard lock(mutex_);
    print_events_locked();
    std::fflush(stdout);
  }

  // Prints events as they come until `stop` is cancelled.
  asio::awaitable<void> follow(CancellationToken stop) {
    for (;;) {
      auto rung = co_await with_cancellation(stop, doorbell_.recv());
      if (!rung) co_return;
      if (!*rung && rung->error().kind == BroadcastError::Kind::closed) co_return;
      print_events();
    }
  }

 private:
  void print_events_locked() {
    for (;;) {
      auto next = events_.try_recv();
      if (next) {
        write_locked(event_json(*next));
        continue;
      }
      if (next.error().kind != BroadcastError::Kind::lagged) return;
      complain(std::to_string(next.error().missed) + " events were published faster than they could be printed and are lost");
    }
  }

  void write_locked(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }

  std::mutex mutex_;
  EventBus::Receiver events_;
  EventBus::Receiver doorbell_;
};

// Counts the requests that have not answered yet.
class InFlight {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void finished() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

std::string reply_line(const json::Value& id, std::string_view reply_json) {
  std::string line = R"({"id":)";
  line += json::to_string(id);
  line += R"(,"reply":)";
  line += reply_json;
  line += '}';
  return line;
}

// The member's value, the last one when the key is repeated.
const json::Value* last_member(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (const auto& member : object.as_object()) {
    if (member.key == key) found = &member.value;
  }
  return found;
}

asio::awaitable<void> answer(Core core, json::Value id, json::Value request, Output& out, InFlight& in_flight) {
  ApiOutcome outcome = co_await run_api_request(core, request);
  out.reply(reply_line(id, outcome.json));
  in_flight.finished();
}

// One input line: the request goes to the runtime, or the line is answered
// at once when it is not JSON.
void take_line(std::string_view line, Core& core, Runtime& runtime, Output& out, InFlight& in_flight) {
  auto parsed = json::parse_request(line);
  if (!parsed) {
    json::Value reason("the line is not JSON: " + parsed.error().text());
    out.reply(reply_line(json::Value(), json::to_string(reason)));
    return;
  }
  json::Value id;
  json::Value::Object envelope;
  if (parsed->is_object()) {
    if (const json::Value* given = last_member(*parsed, "id")) id = *given;
    // Without a command the envelope lacks it, and the request fails to
    // decode as the interface's would.
    if (const json::Value* command = last_member(*parsed, "command")) envelope.push_back({"command", *command});
  }
  envelope.push_back({"user", json::Value("local")});
  in_flight.started();
  runtime.spawn(answer(core, std::move(id), json::Value(std::move(envelope)), out, in_flight));
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Standard input, read from its descriptor into a buffer that is wiped as
// it is used: request lines carry passwords and private keys, which the
// stream library's own buffers (and a line string grown and reused) would
// keep in memory long after the request has been decoded. A line handed out
// stays valid until the next call, which wipes it.
class InputLines {
 public:
  // The next line without its line feed; none once the input has ended.
  std::optional<std::string_view> next() {
    drop_taken();
    for (;;) {
      const std::string_view pending = pending_.view();
      if (const auto end = pending.find('\n', scanned_); end != std::string_view::npos) {
        taken_ = end + 1;
        return pending.substr(0, end);
      }
      scanned_ = pending.size();
      if (ended_) {
        if (pending.empty()) return std::nullopt;
        taken_ = pending.size();
        return pending;
      }
      read_more();
    }
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{64} << 10;

  void drop_taken() {
    if (taken_ == 0) return;
    const std::size_t rest = pending_.size() - taken_;
    std::memmove(pending_.data(), pending_.data() + taken_, rest);
    pending_.resize(rest);  // wipes what moved out of the end
    taken_ = 0;
    scanned_ = 0;
  }

  void read_more() {
    const std::size_t had = pending_.size();
    // Grown in steps that double, so a long line is not copied once a chunk.
    if (had + kChunk > pending_.capacity()) pending_.reserve(std::max(had + kChunk, pending_.capacity() * 2));
    pending_.resize(had + kChunk);
    ssize_t got = 0;
    do {
      got = ::read(STDIN_FILENO, pending_.data() + had, kChunk);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) ended_ = true;
    pending_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }

  SecretBuffer pending_;
  std::size_t taken_ = 0;
  std::size_t scanned_ = 0;
  bool ended_ = false;
};

// The application log goes to the data folder. The log falls back to
// standard output when its file cannot be opened, which would break the
// protocol here, so the log stays off unless the file opens.
void start_logging(const std::filesystem::path& data_dir) {
  const auto dir = logs_dir(data_dir);
  if (!ensure_private_dir(dir) || !ensure_private_file(dir / "qorvane.log")) return;
  install_logging(LogSetup{dir, std::getenv("QOR_LOG"), std::getenv("NO_COLOR")});
}

int run() {
  raise_descriptor_limit();
  auto data_dir = resolve_data_dir();
  if (!data_dir) {
    complain(data_dir.error().message());
    return 1;
  }
  auto folder_lock = DataDirLock::acquire(*data_dir);
  if (!folder_lock) {
    complain(folder_lock.error());
    return 1;
  }
  start_logging(*data_dir);

  // The pool is ours so that it can be finished before the runtime goes.
  // The engine is given both when it starts: its sessions and connections
  // run on the runtime, its store and disk work on the pool.
  auto pool = std::make_shared<BlockingPool>();
  Runtime runtime;
  CoreConfig config;
  config.data_dir = *data_dir;
  config.blocking_pool = pool;
  config.executor = runtime.executor();
  auto core = Core::start(std::move(config));
  if (!core) {
    complain(core.error().message());
    return 1;
  }

  core->module<AdminFaultSwitch>().set_test_faults(std::make_shared<TestAdminFaults>());
  runtime.start();
  core->start_background_tasks(runtime);

  // Subscribed before the first request is read, so that no event of a
  // request is missed.
  Output out(core->events());
  CancellationToken stop_following;
  auto following = runtime.spawn(out.follow(stop_following), asio::use_future);

  // Standard input is read here, never on a runtime thread.
  InFlight in_flight;
  InputLines input;
  while (const auto line = input.next()) {
    if (blank(*line)) continue;
    take_line(*line, *core, runtime, out, in_flight);
  }

  in_flight.wait_idle();
  stop_following.cancel();
  following.get();
  out.print_events();

  // The housekeeping task never ends on its own: stop the runtime rather
  // than wait for it. Then let the pool run what it holds to the end: a
  // dropped job would keep its task, and with it the engine, alive, and a
  // finished job lets go of its hold on the runtime on the pool's thread, so
  // the pool's threads must be done before the runtime object goes.
  // A session task waiting on its channel would never end: close the
  // sessions and the pooled connections while the runtime still runs them.
  runtime.spawn(stop_sessions(*core), asio::use_future).get();
  runtime.stop();
  runtime.join();
  pool->join();
  flush_logging();
  return 0;
}

}  // namespace
}  // namespace qor

int main() {
  return qor::run();
}
