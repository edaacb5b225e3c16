// Copies through the transfer queue side by side with OpenSSH's own client
// (`sftp -b`, its defaults), in one run: a 1 GiB file down and up on
// loopback and through the relay at 50 ms round trip; and the time to queue
// a folder of 10,000 files (the walk and the jobs, nothing copied).
//
// OpenSSH's client connects and logs in on every run, ours copies on an
// open session, as the file panes do: so each OpenSSH iteration times a
// connect-only run (`pwd`) right after its copy and reports the difference,
// the copy alone, as its time (the whole run is the counter `gross_ms`).

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <unistd.h>

#include <deque>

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
#include "support/transfer_ports.hpp"
#include "bench_support.hpp"
#include "sftp_bench_host.hpp"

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

struct World : qor::bench::SftpBenchHost {
  // 25 ms each way: a 50 ms round trip.
  World() : SftpBenchHost("qor-transfer-bench", std::chrono::milliseconds(25)) {
    make_big_file(sshd->home() / "big.bin");
    make_big_file(dir->path() / "big.bin");
    fs::create_directories(dir->path() / "many");
    for (int i = 0; i < kQueuedFiles; ++i) std::ofstream(dir->path() / "many" / ("f" + std::to_string(i))) << i;
    blocking = std::make_shared<BlockingPool>();
  }

  // A queue whose SFTP side is `client`, with further channels to the same
  // server from `pool`.
  std::shared_ptr<TransferManager> queue(std::shared_ptr<SftpClient> client, std::shared_ptr<ConnectionPool> pool,
                                         bool slow) {
    auto ports = std::make_shared<test::QueuePorts>(events, PromptRegistry::create(events, clock, true));
    ports->on_open = [client](FsEndpoint side) -> asio::awaitable<FsResult<ResolvedEndpoint>> {
      co_return side.is_local() ? ResolvedEndpoint{} : ResolvedEndpoint{client};
    };
    ports->on_settings = [] {
      AppSettings settings;
      settings.transfer_conflict = ConflictPolicy::Overwrite;
      return settings;
    };
    // As many as the program opens on a connection with room for them.
    ports->on_extra_channels = [this, pool, slow](FsEndpoint, std::size_t, std::size_t most)
        -> asio::awaitable<std::vector<SftpLink>> {
      std::vector<SftpLink> links;
      for (std::size_t i = 0; i < most; ++i) {
        auto link = co_await sftp_start_channel(pool, spec_for(endpoint(slow), slow ? "slow" : "fast"), context);
        if (link) links.push_back(std::move(*link));
      }
      co_return links;
    };
    ports->on_executor = [this]() -> std::optional<asio::any_io_executor> { return runtime.executor(); };
    return test::make_queue(std::move(ports), clock, blocking);
  }

  std::shared_ptr<BlockingPool> blocking;
  EventBus events;
};

World* made_world = nullptr;

World& world() {
  static World w;
  made_world = &w;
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
  auto queue = w.queue(link.client, pool, slow);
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
  const auto run = [&](const std::string& commands) {
    auto done = sftp_batch(w.endpoint(slow), openssh_login(), commands);
    if (!done.ok()) throw std::runtime_error(done.describe());
  };
  std::uint64_t bytes = 0;
  double gross = 0;
  for (auto _ : state) {
    const double whole = qor::bench::seconds_of([&] { run(batch); });
    const double login = qor::bench::seconds_of([&] { run("pwd\n"); });
    state.SetIterationTime(std::max(whole - login, 0.0));
    gross += whole;
    bytes += kBigFile;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["gross_ms"] = gross * 1000.0 / static_cast<double>(state.iterations());
}

void BM_OpenSshSftpConnectOnly(benchmark::State& state) {
  World& w = world();
  const bool slow = state.range(0) != 0;
  for (auto _ : state) {
    auto done = sftp_batch(w.endpoint(slow), openssh_login(), "pwd\n");
    if (!done.ok()) throw std::runtime_error(done.describe());
  }
}

// The same download as a bare libssh loop on one thread: 32 reads of the
// server's largest block in flight (sftp_aio), written out as they come.
// What the library gives without our owner task, strands and queue.
void BM_LibsshAioDownload(benchmark::State& state) {
  World& w = world();
  const bool slow = state.range(0) != 0;
  const Endpoint target = w.endpoint(slow);
  const std::string out_path = (w.dir->path() / "out/bare.bin").string();
  fs::create_directories(w.dir->path() / "out");
  static const int initialised = ssh_init();
  benchmark::DoNotOptimize(initialised);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    ssh_session session = ssh_new();
    const int port = target.port;
    ssh_options_set(session, SSH_OPTIONS_HOST, target.host.c_str());
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, w.sshd->user().c_str());
    if (ssh_connect(session) != SSH_OK) throw std::runtime_error(ssh_get_error(session));
    ssh_key key = nullptr;
    ssh_pki_import_privkey_file(user_key().private_path.c_str(), nullptr, nullptr, nullptr, &key);
    if (ssh_userauth_publickey(session, nullptr, key) != SSH_AUTH_SUCCESS) throw std::runtime_error("login refused");
    ssh_key_free(key);
    sftp_session sftp = sftp_new(session);
    if (sftp == nullptr || sftp_init(sftp) != SSH_OK) throw std::runtime_error("sftp did not start");
    sftp_limits_t limits = sftp_limits(sftp);
    const std::size_t block = std::min<std::uint64_t>(limits->max_read_length, 255 * 1024);
    sftp_limits_free(limits);
    sftp_file file = sftp_open(sftp, (w.sshd->home() / "big.bin").c_str(), O_RDONLY, 0);
    if (file == nullptr) throw std::runtime_error("open failed");
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::deque<sftp_aio> in_flight;
    std::vector<char> buffer(block);
    std::uint64_t asked = 0;
    const auto ask = [&] {
      while (in_flight.size() < 32 && asked < kBigFile) {
        sftp_aio aio = nullptr;
        const ssize_t n = sftp_aio_begin_read(file, std::min<std::uint64_t>(block, kBigFile - asked), &aio);
        if (n < 0) throw std::runtime_error("read request failed");
        in_flight.push_back(aio);
        asked += static_cast<std::uint64_t>(n);
      }
    };
    ask();
    while (!in_flight.empty()) {
      sftp_aio aio = in_flight.front();
      in_flight.pop_front();
      const ssize_t n = sftp_aio_wait_read(&aio, buffer.data(), buffer.size());
      if (n < 0) throw std::runtime_error("read failed");
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) throw std::runtime_error("write failed");
      bytes += static_cast<std::uint64_t>(n);
      ask();
    }
    ::close(out);
    sftp_close(file);
    sftp_free(sftp);
    ssh_disconnect(session);
    ssh_free(session);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The enqueue call for a local folder of 10,000 files onto the host: the
// remote folder made, the local folder listed, 10,000 jobs added and
// announced. Nothing runs them.
void BM_QueueTenThousandFiles(benchmark::State& state) {
  World& w = world();
  auto pool = ConnectionPool::create(w.runtime.executor(), w.clock);
  SftpLink link = w.open(false, pool);
  auto queue = w.queue(link.client, pool, false);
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
BENCHMARK(BM_OpenSshSftpCopy)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_LibsshAioDownload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenSshSftpConnectOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QueueTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The files go; the runtime's threads are left to the exit, since
  // connections of the pools still wait on them.
  if (made_world != nullptr) {
    made_world->relay.reset();
    made_world->sshd.reset();
    made_world->dir.reset();
  }
  std::_Exit(0);
}
