// Keystroke echo in an open terminal session while other clients keep the
// engine busy with the store: the engine as qor-api runs it (its default
// runtime and blocking pool, every request spawned on the runtime), an
// inventory of 10,000 hosts in 110 groups, a session to the test fixtures'
// sshd on loopback sitting at its shell prompt, and N client threads that
// each loop `listTree`, one request in flight per client, for N = 0, 4, 8.
//
// A keystroke is one `sessionInput` request with one character, timed from
// the moment the request is handed to the runtime until the character comes
// back in the session's output. The output is watched from this thread, not
// from a task on the runtime, so that the watching itself does not wait for
// a runtime thread. Keystrokes are 10 ms apart; each run takes up to 200 of
// them or 60 seconds, whichever comes first (at least 10). The figures are
// the counters: the median and the 99th percentile (nearest rank) in
// milliseconds, the number of keystrokes and the loaders' listTree rate.

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "qor/dispatch/api_entry.hpp"
#include "qor/engine/core.hpp"
#include "qor/engine/session_wiring.hpp"
#include "qor/inventory/host.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/store/store.hpp"
#include "support/keys.hpp"
#include "support/sshd_host.hpp"

namespace {

using namespace qor;
using namespace std::chrono_literals;
using bench::must;
using Steady = std::chrono::steady_clock;

constexpr int kMaxKeystrokes = 200;
constexpr int kMinKeystrokes = 10;
constexpr auto kRunLimit = 60s;
constexpr auto kKeystrokeGap = 10ms;
constexpr auto kEchoLimit = 60s;

std::string json_text(std::string_view text) { return json::to_json(std::string(text)); }

// The reply's `value`, or an abort: set-up requests must succeed.
json::Value value_of(const ApiOutcome& outcome, const char* what) {
  auto parsed = json::parse_document(outcome.json);
  if (outcome.form != ApiOutcome::Form::Reply || !parsed) {
    std::fprintf(stderr, "%s: %s\n", what, outcome.json.c_str());
    std::abort();
  }
  const json::Value* value = parsed->find("value");
  return value ? *value : json::Value();
}

std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

struct World {
  bench::Folder folder{"qor-keystroke-load-bench"};
  // As qor-api makes them: the engine's blocking pool and runtime at their
  // default sizes.
  std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>();
  Runtime runtime;
  Core core;
  test::KeyPair key;
  std::optional<test::SshdHost> sshd;
  Uuid session;

  World() : core(must(Core::start(config()), "start")) {
    // OpenSSL registers its clean-up at first use; done here, it runs after
    // this object's destructor has closed the connections.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    runtime.start();
    core.start_background_tasks(runtime);
    const SecretBuffer password("correct horse battery");
    must(core.vault_initialize(&password), "create the vault");
    bench::fill_inventory(*must(core.store(), "store"));
    start_sshd();
    open_session();
  }

  ~World() {
    runtime.spawn(stop_sessions(core), asio::use_future).get();
    runtime.stop();
    runtime.join();
    pool->join();
  }

  CoreConfig config() {
    CoreConfig c;
    c.data_dir = folder.path() / "data";
    std::filesystem::create_directories(c.data_dir);
    c.blocking_pool = pool;
    c.executor = runtime.executor();
    c.keystore = Keystore{};
    return c;
  }

  // One request as qor-api runs it: spawned on the runtime, with the task
  // owning the parsed request.
  static asio::awaitable<ApiOutcome> answer(Core core, json::Value request) {
    co_return co_await run_api_request(std::move(core), request);
  }
  std::future<ApiOutcome> send(const std::string& command) {
    auto request = json::parse_request(R"({"user":"local","command":)" + command + "}");
    if (!request) std::abort();
    return runtime.spawn(answer(core, std::move(*request)), asio::use_future);
  }
  ApiOutcome call(const std::string& command) { return send(command).get(); }

  void start_sshd() {
    auto made = test::make_key({.type = "ed25519"});
    if (!made) {
      std::fprintf(stderr, "key: %s\n", made.error().c_str());
      std::abort();
    }
    key = std::move(*made);
    auto started = test::SshdHost::start({.authorized_keys = {key.public_text}});
    if (!started) {
      std::fprintf(stderr, "sshd: %s\n", started.error().c_str());
      std::abort();
    }
    sshd.emplace(std::move(*started));
  }

  // Trusts the server through the known_hosts import, plants the key as a
  // credential and opens a quick session, then waits for the prompt.
  void open_session() {
    const std::filesystem::path known_hosts = folder.path() / "known_hosts";
    {
      std::ofstream out(known_hosts);
      for (const std::string& line : sshd->host_keys()) {
        out << "[" << sshd->host() << "]:" << sshd->port() << " " << line << "\n";
      }
    }
    value_of(call(R"({"cmd":"importKnownHosts","path":)" + json_text(known_hosts.string()) + "}"), "importKnownHosts");
    const std::string credential =
        text_of(value_of(call(R"({"cmd":"createCredential","input":{"label":"bench key","secret":{"kind":"keyFile",)"
                              R"("path":)" +
                              json_text(key.private_path.string()) + "}}}"),
                         "createCredential"),
                "id");
    const json::Value info =
        value_of(call(R"({"cmd":"openSession","target":{"kind":"quick","username":)" + json_text(sshd->user()) +
                      R"(,"address":)" + json_text(sshd->host()) + R"(,"port":)" + std::to_string(sshd->port()) +
                      R"(,"credentialId":)" + json_text(credential) + R"(},"cols":120,"rows":40})"),
                 "openSession");
    session = *Uuid::parse(text_of(info, "id"));
    const auto deadline = Steady::now() + 30s;
    for (;;) {
      auto now = core.sessions().info_of(session);
      if (now && now->state.is_connected()) break;
      if (Steady::now() > deadline) {
        std::fprintf(stderr, "the session did not connect\n%s\n", sshd->log().c_str());
        std::abort();
      }
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(500ms);  // the prompt has been drawn
  }

  static World& get() { return bench::shared<World>(); }
};

// Clients that each loop `listTree` until told to stop.
class Loaders {
 public:
  Loaders(World& world, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, &world] {
        while (!stop_.load()) {
          ApiOutcome outcome = world.call(R"({"cmd":"listTree"})");
          if (outcome.form != ApiOutcome::Form::Reply) std::abort();
          done_.fetch_add(1);
        }
      });
    }
  }
  ~Loaders() {
    stop_.store(true);
    for (auto& thread : threads_) thread.join();
  }
  std::uint64_t done() const { return done_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> done_{0};
  std::vector<std::thread> threads_;
};

// Waits on this thread until `key` shows in the output; false when it never
// does within the limit.
bool wait_for_echo(Broadcast<OutputChunk>::Receiver& receiver, char key) {
  const auto deadline = Steady::now() + kEchoLimit;
  while (Steady::now() < deadline) {
    auto chunk = receiver.try_recv();
    if (chunk) {
      if (chunk->view().find(key) != std::string_view::npos) return true;
      continue;
    }
    if (chunk.error().kind == BroadcastError::Kind::closed) return false;
    std::this_thread::sleep_for(20us);
  }
  return false;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

void BM_KeystrokeEchoWhileListingTree(benchmark::State& state) {
  World& world = World::get();
  const int loaders_count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<double> millis;
    Loaders loaders(world, loaders_count);
    std::this_thread::sleep_for(1s);  // the loaders are at full speed
    const std::uint64_t trees_before = loaders.done();
    const auto started = Steady::now();
    auto attached = must(world.core.sessions().subscribe(world.session), "subscribe");
    auto& receiver = attached.receiver;
    for (int i = 0; i < kMaxKeystrokes; ++i) {
      if (i >= kMinKeystrokes && Steady::now() - started > kRunLimit) break;
      // Clears the line now and then, outside the timing.
      if (i % 40 == 39) {
        world.call(R"({"cmd":"sessionInput","id":)" + json_text(world.session.to_string()) + R"(,"data":"\u0015"})");
        std::this_thread::sleep_for(100ms);
      }
      while (receiver.try_recv()) {
      }
      const char key = static_cast<char>('a' + i % 26);
      const auto sent = Steady::now();
      auto reply = world.send(R"({"cmd":"sessionInput","id":)" + json_text(world.session.to_string()) + R"(,"data":")" +
                              std::string(1, key) + R"("})");
      if (!wait_for_echo(receiver, key)) {
        state.SkipWithError("no echo");
        return;
      }
      millis.push_back(std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
      reply.get();
      std::this_thread::sleep_for(kKeystrokeGap);
    }
    const double seconds = std::chrono::duration<double>(Steady::now() - started).count();
    const double median = percentile(millis, 0.5);
    state.SetIterationTime(median / 1000.0);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = percentile(millis, 0.99);
    state.counters["max_ms"] = percentile(millis, 1.0);
    state.counters["keystrokes"] = static_cast<double>(millis.size());
    state.counters["trees_per_s"] = static_cast<double>(loaders.done() - trees_before) / seconds;
    world.call(R"({"cmd":"sessionInput","id":)" + json_text(world.session.to_string()) + R"(,"data":"\u0015"})");
  }
}
BENCHMARK(BM_KeystrokeEchoWhileListingTree)
    ->ArgName("loaders")
    ->Arg(0)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return qor::bench::run_benchmarks(argc, argv); }
