// Copies through the transfer queue side by side with OpenSSH's own client
// (`sftp -b`, its defaults), in one run: a 1 GiB file down and up on
// loopback and through the relay at 50 ms round trip; and the time to queue
// a folder of 10,000 files (the walk and the jobs, nothing copied).
//
// OpenSSH's client connects and logs in on every run, so its connect-only
// run (`pwd`) is timed too; the difference is its copy. Ours copies on an
// open session, as the file panes do.

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "qor/events/event_bus.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/ssh/static_auth.hpp"
#include "qor/transfer/transfer_manager.hpp"
#include "support/keyed_sshd.hpp"
#include "support/ssh_client.hpp"
#include "support/tcp_relay.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace qor;
using namespace qor::test;
namespace fs = std::filesystem;

constexpr std::uint64_t kBigFile = 1ull << 30;
constexpr int kQueuedFiles = 10000;

void make_big_file(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t done = 0; done < kBigFile; done += block.size()) {
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(block.data() + i, &x, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

struct World {
  World() : runtime(2) {
    auto started = start_keyed_sshd();
    if (!started) throw std::runtime_error(started.error());
    sshd.emplace(std::move(*started));
    auto made = TempDir::create("qor-transfer-bench");
    if (!made) throw std::runtime_error(made.error());
    dir.emplace(std::move(*made));
    make_big_file(sshd->home() / "big.bin");
    make_big_file(dir->path() / "big.bin");
    fs::create_directories(dir->path() / "many");
    for (int i = 0; i < kQueuedFiles; ++i) std::ofstream(dir->path() / "many" / ("f" + std::to_string(i))) << i;
    auto relayed = TcpRelay::start(sshd->host(), sshd->port());
    if (!relayed) throw std::runtime_error(relayed.error());
    relay.emplace(std::move(*relayed));
    relay->set_delay(TcpRelay::Direction::to_server, std::chrono::milliseconds(25));
    relay->set_delay(TcpRelay::Direction::to_client, std::chrono::milliseconds(25));
    clock = std::make_shared<SystemClock>();
    blocking = std::make_shared<BlockingPool>();
    verifier = std::make_shared<KnownHostsVerifier>("");
    verifier->add_line(sshd->endpoint().known_hosts_line());
    verifier->add_line(sshd->endpoint().via(relay->host(), relay->port()).known_hosts_line());
    auto login = std::make_shared<SecretAuthenticator>();
    login->set(std::nullopt, SecretAuthenticator::private_key(user_key().private_text));
    context.host_keys = verifier;
    context.login = login;
    runtime.start();
  }

  Endpoint endpoint(bool slow) const {
    return slow ? sshd->endpoint().via(relay->host(), relay->port()) : sshd->endpoint();
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future).get();
  }

  SftpLink open(bool slow, const std::shared_ptr<ConnectionPool>& pool) {
    auto link = run(sftp_start_channel(pool, spec_for(endpoint(slow), slow ? "slow" : "fast"), context));
    if (!link) throw std::runtime_error(link.error().message());
    return std::move(*link);
  }

  // A queue whose SFTP side is `client`.
  std::shared_ptr<TransferManager> queue(std::shared_ptr<SftpClient> client) {
    TransferHooks hooks;
    hooks.open_endpoint = [client](FsEndpoint side) -> asio::awaitable<FsResult<ResolvedEndpoint>> {
      co_return side.is_local() ? ResolvedEndpoint{} : ResolvedEndpoint{client};
    };
    hooks.current_settings = [] {
      AppSettings settings;
      settings.transfer_conflict = ConflictPolicy::Overwrite;
      return settings;
    };
    hooks.endpoint_label = [](const FsEndpoint&) { return std::string(); };
    hooks.executor = [this]() -> std::optional<asio::any_io_executor> { return runtime.executor(); };
    return std::make_shared<TransferManager>(events, PromptRegistry::create(events, clock, true), blocking, clock,
                                             std::move(hooks));
  }

  Runtime runtime;
  std::optional<SshdHost> sshd;
  std::optional<TempDir> dir;
  std::optional<TcpRelay> relay;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<BlockingPool> blocking;
  std::shared_ptr<KnownHostsVerifier> verifier;
  SshContext context;
  EventBus events;
};

World& world() {
  static World w;
  return w;
}

const FsEndpoint kRemote = FsEndpoint::sftp(Uuid::v4());

// Queues one copy, runs the queue until it has finished; the bytes copied.
std::uint64_t copy_once(World& w, TransferManager& queue, TransferRequest item) {
  auto made = w.run(queue.enqueue({item}, std::nullopt));
  if (!made || made->size() != 1) throw std::runtime_error("enqueue failed");
  const Uuid id = (*made)[0].id;
  AppSettings settings;
  queue.start_due_jobs(settings);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto job = queue.find(id);
    const TransferInfo info = (*job)->snapshot();
    if (info.state.is<TransferDone>()) break;
    if (!info.state.is<TransferRunning>()) throw std::runtime_error("the copy did not finish");
  }
  queue.clear_finished();
  return kBigFile;
}

// Argument 0: 0 loopback, 1 through the relay. Argument 1: 0 down, 1 up.
void BM_QorvaneCopy(benchmark::State& state) {
  World& w = world();
  const bool slow = state.range(0) != 0;
  const bool up = state.range(1) != 0;
  auto pool = ConnectionPool::create(w.runtime.executor(), w.clock);
  SftpLink link = w.open(slow, pool);
  auto queue = w.queue(link.client);
  TransferRequest item;
  if (up) {
    item = {FsEndpoint::local(), (w.dir->path() / "big.bin").string(), kRemote, (w.sshd->home() / "in").string(), false};
    fs::create_directories(w.sshd->home() / "in");
  } else {
    item = {kRemote, (w.sshd->home() / "big.bin").string(), FsEndpoint::local(), (w.dir->path() / "out").string(), false};
    fs::create_directories(w.dir->path() / "out");
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) bytes += copy_once(w, *queue, item);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

SshLogin openssh_login() {
  SshLogin login;
  login.identity = user_key().private_path;
  login.timeout = std::chrono::seconds(600);
  return login;
}

void BM_OpenSshSftpCopy(benchmark::State& state) {
  World& w = world();
  const bool slow = state.range(0) != 0;
  const bool up = state.range(1) != 0;
  fs::create_directories(w.sshd->home() / "in");
  fs::create_directories(w.dir->path() / "out");
  const std::string batch = up ? "put " + (w.dir->path() / "big.bin").string() + " " + (w.sshd->home() / "in/big.bin").string() + "\n"
                               : "get " + (w.sshd->home() / "big.bin").string() + " " + (w.dir->path() / "out/big.bin").string() + "\n";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto done = sftp_batch(w.endpoint(slow), openssh_login(), batch);
    if (!done.ok()) throw std::runtime_error(done.describe());
    bytes += kBigFile;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_OpenSshSftpConnectOnly(benchmark::State& state) {
  World& w = world();
  const bool slow = state.range(0) != 0;
  for (auto _ : state) {
    auto done = sftp_batch(w.endpoint(slow), openssh_login(), "pwd\n");
    if (!done.ok()) throw std::runtime_error(done.describe());
  }
}

// The enqueue call for a local folder of 10,000 files onto the host: the
// remote folder made, the local folder listed, 10,000 jobs added and
// announced. Nothing runs them.
void BM_QueueTenThousandFiles(benchmark::State& state) {
  World& w = world();
  auto pool = ConnectionPool::create(w.runtime.executor(), w.clock);
  SftpLink link = w.open(false, pool);
  auto queue = w.queue(link.client);
  const TransferRequest item{FsEndpoint::local(), (w.dir->path() / "many").string(), kRemote,
                             (w.sshd->home()).string(), false};
  for (auto _ : state) {
    auto made = w.run(queue->enqueue({item}, std::nullopt));
    if (!made || made->size() != kQueuedFiles) throw std::runtime_error("enqueue failed");
    state.PauseTiming();
    for (const auto& info : *made) (void)queue->cancel(info.id);
    queue->clear_finished();
    state.ResumeTiming();
  }
  state.counters["files"] = kQueuedFiles;
}

}  // namespace

BENCHMARK(BM_QorvaneCopy)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenSshSftpCopy)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenSshSftpConnectOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QueueTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
