// Keystroke echo in an open terminal session while the engine logs in to
// many hosts at once: the engine as qor-api runs it (its default runtime and
// blocking pool, every request spawned on the runtime), a session to the
// test fixtures' sshd on loopback sitting at its shell prompt, and, with
// `load` 1, waves of 100 `testConnection` requests (each a new connection:
// host-key check, stored credential, a key file with a passphrase, as
// ssh-keygen makes it: ed25519, 16 bcrypt rounds) and 50 `fsList` on an
// open SFTP session, all sent at once. A new wave starts as soon as the
// last one is answered, so every keystroke meets the load.
//
// A keystroke is one `sessionInput` request with one character, timed from
// the moment the request is handed to the runtime until the character comes
// back in the session's output, watched from this thread. Keystrokes are
// 10 ms apart, 60 per run, and under load as many more as it takes for a
// whole wave (its 100 logins and 50 listings) to be answered meanwhile, so
// that the keystrokes meet the logins' key exchanges and signatures, not
// only their key decoding at the start. The counters: median, 99th percentile (nearest
// rank) and maximum in milliseconds, the keystrokes, and the logins and
// listings answered per second (with the failures, which must be none).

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
#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/session/session_manager.hpp"
#include "support/keys.hpp"
#include "support/sshd_host.hpp"

namespace {

using namespace qor;
using namespace std::chrono_literals;
using bench::must;
using Steady = std::chrono::steady_clock;

constexpr int kKeystrokes = 60;
constexpr int kMaxKeystrokes = 6000;
constexpr auto kKeystrokeGap = 10ms;
constexpr auto kEchoLimit = 60s;
constexpr int kLoginsPerWave = 100;
constexpr int kListingsPerWave = 50;
constexpr const char* kPassphrase = "a passphrase for the bench key";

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

bool flag_of(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value && value->is_bool() && value->as_bool();
}

struct World {
  bench::Folder folder{"qor-keystroke-login-bench"};
  // As qor-api makes them: the engine's blocking pool and runtime at their
  // default sizes.
  std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>();
  Runtime runtime;
  Core core;
  test::KeyPair key;
  std::optional<test::SshdHost> sshd;
  std::string credential;
  Uuid session;
  std::string sftp;

  World() : core(must(Core::start(config()), "start")) {
    // OpenSSL registers its clean-up at first use; done here, it runs after
    // this object's destructor has closed the connections.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    runtime.start();
    core.start_background_tasks(runtime);
    const SecretBuffer password("correct horse battery");
    must(core.vault_initialize(&password), "create the vault");
    start_sshd();
    open_session();
    open_sftp();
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
    auto made = test::make_key({.type = "ed25519", .passphrase = kPassphrase});
    if (!made) {
      std::fprintf(stderr, "key: %s\n", made.error().c_str());
      std::abort();
    }
    key = std::move(*made);
    test::SshdOptions options;
    options.authorized_keys = {key.public_text};
    // A wave opens 100 connections at once; sshd's default would drop most
    // of those still unauthenticated past the first ten.
    options.extra_config = {"MaxStartups 400"};
    auto started = test::SshdHost::start(std::move(options));
    if (!started) {
      std::fprintf(stderr, "sshd: %s\n", started.error().c_str());
      std::abort();
    }
    sshd.emplace(std::move(*started));
  }

  std::string quick_target() const {
    return R"({"kind":"quick","username":)" + json_text(sshd->user()) + R"(,"address":)" + json_text(sshd->host()) +
           R"(,"port":)" + std::to_string(sshd->port()) + R"(,"credentialId":)" + json_text(credential) + "}";
  }

  // Trusts the server through the known_hosts import, stores the key file
  // with its passphrase as a credential, opens a quick session and waits
  // for the prompt.
  void open_session() {
    const std::filesystem::path known_hosts = folder.path() / "known_hosts";
    {
      std::ofstream out(known_hosts);
      for (const std::string& line : sshd->host_keys()) {
        out << "[" << sshd->host() << "]:" << sshd->port() << " " << line << "\n";
      }
    }
    value_of(call(R"({"cmd":"importKnownHosts","path":)" + json_text(known_hosts.string()) + "}"), "importKnownHosts");
    credential = text_of(value_of(call(R"({"cmd":"createCredential","input":{"label":"bench key","secret":{)"
                                       R"("kind":"keyFile","path":)" +
                                       json_text(key.private_path.string()) + R"(,"passphrase":)" +
                                       json_text(kPassphrase) + "}}}"),
                                  "createCredential"),
                         "id");
    const json::Value info = value_of(
        call(R"({"cmd":"openSession","target":)" + quick_target() + R"(,"cols":120,"rows":40})"), "openSession");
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

  void open_sftp() {
    sftp = text_of(value_of(call(R"({"cmd":"sftpOpen","target":)" + quick_target() + "}"), "sftpOpen"), "id");
  }

  std::string test_connection() const {
    return R"({"cmd":"testConnection","input":{"groupId":null,"name":"bench","address":)" + json_text(sshd->host()) +
           R"(,"port":)" + std::to_string(sshd->port()) + R"(,"overrides":{"username":)" + json_text(sshd->user()) +
           R"(,"credentialId":)" + json_text(credential) + R"(,"jumpHostId":null,"profileId":null},"tags":[],)"
           R"("color":null,"icon":null,"startDirectory":null,"monitoring":false,"serviceLinks":[],"notes":null}})";
  }
  std::string fs_list() const {
    return R"({"cmd":"fsList","endpoint":{"kind":"sftp","id":)" + json_text(sftp) + R"(},"path":)" +
           json_text(sshd->home().string()) + "}";
  }

  static World& get() { return bench::shared<World>(); }
};

// Waves of logins and listings, each sent at once, the next as soon as the
// last is answered, until told to stop.
class LoginLoad {
 public:
  explicit LoginLoad(World& world)
      : thread_([this, &world] {
          const std::string login = world.test_connection();
          const std::string list = world.fs_list();
          while (!stop_.load()) {
            std::vector<std::future<ApiOutcome>> logins;
            std::vector<std::future<ApiOutcome>> listings;
            for (int i = 0; i < kLoginsPerWave; ++i) logins.push_back(world.send(login));
            for (int i = 0; i < kListingsPerWave; ++i) listings.push_back(world.send(list));
            for (auto& reply : logins) {
              const ApiOutcome outcome = reply.get();
              auto parsed = json::parse_document(outcome.json);
              const json::Value* value = parsed ? parsed->find("value") : nullptr;
              if (outcome.form == ApiOutcome::Form::Reply && value && flag_of(*value, "ok")) {
                logins_.fetch_add(1);
              } else {
                if (failures_.fetch_add(1) == 0) std::fprintf(stderr, "login failed: %s\n", outcome.json.c_str());
              }
            }
            for (auto& reply : listings) {
              const ApiOutcome outcome = reply.get();
              if (outcome.form == ApiOutcome::Form::Reply) {
                listings_.fetch_add(1);
              } else {
                if (failures_.fetch_add(1) == 0) std::fprintf(stderr, "listing failed: %s\n", outcome.json.c_str());
              }
            }
          }
        }) {}
  ~LoginLoad() {
    stop_.store(true);
    thread_.join();
  }
  std::uint64_t logins() const { return logins_.load(); }
  std::uint64_t listings() const { return listings_.load(); }
  std::uint64_t failures() const { return failures_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> logins_{0};
  std::atomic<std::uint64_t> listings_{0};
  std::atomic<std::uint64_t> failures_{0};
  std::thread thread_;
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

void BM_KeystrokeEchoWhileLoggingIn(benchmark::State& state) {
  World& world = World::get();
  const bool loaded = state.range(0) != 0;
  for (auto _ : state) {
    std::vector<double> millis;
    std::optional<LoginLoad> load;
    if (loaded) {
      load.emplace(world);
      std::this_thread::sleep_for(200ms);  // the first wave is under way
    }
    const auto started = Steady::now();
    auto attached = must(world.core.sessions().subscribe(world.session), "subscribe");
    auto& receiver = attached.receiver;
    const auto whole_wave_seen = [&] {
      return !load || (load->logins() + load->failures() >= kLoginsPerWave && load->listings() >= kListingsPerWave);
    };
    for (int i = 0; i < kMaxKeystrokes && (i < kKeystrokes || !whole_wave_seen()); ++i) {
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
    if (load) {
      state.counters["logins_per_s"] = static_cast<double>(load->logins()) / seconds;
      state.counters["listings_per_s"] = static_cast<double>(load->listings()) / seconds;
      // Shown beside the figures: a login that fails early is less load.
      state.counters["failures"] = static_cast<double>(load->failures());
      load.reset();  // the wave under way finishes first
    }
    world.call(R"({"cmd":"sessionInput","id":)" + json_text(world.session.to_string()) + R"(,"data":"\u0015"})");
  }
}
BENCHMARK(BM_KeystrokeEchoWhileLoggingIn)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return qor::bench::run_benchmarks(argc, argv); }
