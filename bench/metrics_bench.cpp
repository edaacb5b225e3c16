// Monitoring, side by side with OpenSSH and OpenSSL's own tools:
//  - 200 monitored host records spread over 4 sandbox hosts, sampled every
//    2 seconds by the engine as qor-api runs it (its runtime, blocking pool
//    and connection pool; the hosts subscribed in the foreground). Over a
//    60-second window after every host has its first sample: the engine's
//    CPU (this process, whose own thread only sleeps), its resident memory,
//    and the CPU time per sample;
//  - the same probe through a long-lived `ssh` per host record, as a user
//    who watched 200 hosts from a shell would keep them: each runs the probe
//    command once and is asked for a block every 2 seconds. The CPU of the
//    200 ssh clients per sample (the driver that asks and counts the blocks
//    is this process and not counted);
//  - `getMetrics` for all 200 hosts holding a full hour of history (1,800
//    points each at the 2-second interval), answered by a metrics hub filled
//    with that hour: the time to gather and write the reply, its size, and
//    the memory the hour takes;
//  - 100 `openssl s_server` endpoints as https links of the hosts, checked by
//    `checkCertificates` for every host against a loop of `openssl s_client`
//    over the same endpoints (each with the test authority as trust store
//    and the host name checked). These run first.
// The sandbox hosts run the real sshd; the probe only reads.
//
// The probe's answer on the hosts: the real probe script starts about ten
// processes per block (cat, head, sed, grep, df, date, ...), and starting a
// process in a sandbox on this machine costs some 6 ms, so 100 blocks a
// second would need about ten cores on the host side: the hosts, not the
// engine, then set the rate (about 1,200 samples a minute of the 6,000),
// and the overloaded machine inflates the engine's own figures. So by
// default sshd answers the probe's command with metrics_probe_standin (built
// with this benchmark): the same protocol and text, a block captured once
// from the real script on each host at start with its /proc lines read
// afresh per request, and no process started per block. Both the engine and
// the ControlMaster loop get it, so the comparison stays like for like.
// QOR_BENCH_REAL_PROBE=1 runs the real script instead. The stand-in pauses
// QOR_BENCH_PROBE_GAP_US microseconds (1,000 unless given) before each piece
// of a block after the first, as the script does while it starts its next
// command, so that the pieces arrive one by one as from a real host; 0 writes
// them back to back, so that they mostly arrive in one burst.

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <sched.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "qor/api/response.hpp"
#include "qor/dispatch/api_entry.hpp"
#include "qor/engine/core.hpp"
#include "qor/engine/session_wiring.hpp"
#include "qor/json/value.hpp"
#include "qor/metrics/metrics_hub.hpp"
#include "qor/probes/probe_text.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/sandbox_host.hpp"
#include "support/tls_servers.hpp"

namespace {

using namespace qor;
using namespace std::chrono_literals;
using bench::must;
using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr int kSandboxes = 4;
constexpr int kHosts = 200;
constexpr int kIntervalSecs = 2;
constexpr auto kWindow = 60s;
constexpr int kEndpoints = 100;
constexpr int kHourPoints = 3600 / kIntervalSecs;

// Where the stand-in finds the probe's command and the captured block,
// inside each sandbox.
constexpr const char* kProbeCommandFile = "/run/qor-probe-command";
constexpr const char* kProbeCaptureFile = "/run/qor-probe-capture";

bool real_probe() {
  const char* text = std::getenv("QOR_BENCH_REAL_PROBE");
  return text != nullptr && std::string_view(text) == "1";
}

[[noreturn]] void fail(const std::string& what);

constexpr long kDefaultProbeGapUs = 1000;

long probe_gap_us() {
  const char* text = std::getenv("QOR_BENCH_PROBE_GAP_US");
  if (text == nullptr || *text == '\0') return kDefaultProbeGapUs;
  char* end = nullptr;
  const long gap = std::strtol(text, &end, 10);
  if (*end != '\0' || gap < 0 || gap > 1'000'000) {
    fail(std::string("QOR_BENCH_PROBE_GAP_US is not a gap of up to a second: ") + text);
  }
  return gap;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

double seconds_of(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// utime + stime of another process, from /proc.
double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

// A CPU list such as "2-7" or "2,4-5"; empty when the text is not one.
std::optional<cpu_set_t> cpu_list(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  cpu_set_t set;
  CPU_ZERO(&set);
  std::istringstream in(text);
  std::string range;
  while (std::getline(in, range, ',')) {
    const auto dash = range.find('-');
    try {
      const int first = std::stoi(range.substr(0, dash));
      const int last = dash == std::string::npos ? first : std::stoi(range.substr(dash + 1));
      if (first < 0 || last < first || last >= CPU_SETSIZE) return std::nullopt;
      for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return set;
}

// QOR_BENCH_HOST_CPUS (a CPU list) puts the sandbox hosts on other cores
// than the engine's, as remote hosts would be: sharing the measuring cores,
// their probe shells take most of the time there and the hosts' slowness,
// not the engine, then sets the sample rate. The hosts inherit the affinity
// of the thread that starts them.
class HostCpus {
 public:
  HostCpus() {
    const char* text = std::getenv("QOR_BENCH_HOST_CPUS");
    auto set = cpu_list(text);
    if (text != nullptr && !set) fail(std::string("QOR_BENCH_HOST_CPUS is not a CPU list: ") + text);
    if (!set) return;
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0 || sched_setaffinity(0, sizeof *set, &*set) != 0) {
      fail("QOR_BENCH_HOST_CPUS: cannot set the affinity");
    }
    moved_ = true;
  }
  ~HostCpus() {
    if (moved_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  HostCpus(const HostCpus&) = delete;
  HostCpus& operator=(const HostCpus&) = delete;

 private:
  cpu_set_t saved_{};
  bool moved_ = false;
};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct World {
  bench::Folder folder{"qor-metrics-bench"};
  std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>();
  Runtime runtime;
  Core core;
  test::KeyPair key;
  std::vector<test::SandboxHost> sandboxes;
  std::optional<test::TestCa> ca;
  std::vector<test::ListeningServer> tls;
  std::vector<std::string> host_ids;
  std::vector<std::uint16_t> tls_ports;

  World() : core(must(Core::start(config()), "start")) {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    if (auto reason = test::SandboxHost::unavailable_reason()) fail("sandbox hosts: " + *reason);
    start_tls();
    runtime.start();
    core.start_background_tasks(runtime);
    const SecretBuffer password("correct horse battery");
    must(core.vault_initialize(&password), "create the vault");
    start_sandboxes();
    add_hosts();
  }

  ~World() {
    call(Json{{"cmd", "metricsSubscribe"}, {"client", "bench"}, {"hostIds", Json::array()}, {"foreground", false}});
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

  static asio::awaitable<ApiOutcome> answer(Core core, qor::json::Value request) {
    co_return co_await run_api_request(std::move(core), request);
  }
  // The reply's value; set-up requests must succeed.
  Json call(const Json& command) {
    auto request = qor::json::parse_request(R"({"user":"local","command":)" + command.dump() + "}");
    if (!request) fail("bad request");
    ApiOutcome outcome = runtime.spawn(answer(core, std::move(*request)), asio::use_future).get();
    const Json reply = Json::parse(outcome.json);
    if (outcome.form != ApiOutcome::Form::Reply) fail(command.value("cmd", "") + ": " + outcome.json);
    return reply.value("value", Json());
  }

  void start_tls() {
    auto made = test::TestCa::create();
    if (!made) fail("test authority: " + made.error());
    ca.emplace(std::move(*made));
    // The engine's checks read the trust store from here; so does s_client.
    ::setenv("SSL_CERT_FILE", ca->ca_file().c_str(), 1);
    for (int i = 0; i < kEndpoints; ++i) {
      auto server = ca->serve(test::TestCertificate::Valid);
      if (!server) fail("s_server: " + server.error());
      tls_ports.push_back(server->port);
      tls.push_back(std::move(*server));
    }
  }

  void start_sandboxes() {
    auto made = test::make_key({.type = "ed25519"});
    if (!made) fail("key: " + made.error());
    key = std::move(*made);
    std::ofstream known(folder.path() / "known_hosts");
    for (int i = 0; i < kSandboxes; ++i) {
      // 50 connections start at once on each: sshd's default limit of 10
      // unauthenticated ones would refuse most of them.
      std::vector<std::string> extra = {"MaxStartups 300"};
      if (!real_probe()) {
        std::string command = std::string("ForceCommand ") + QOR_METRICS_PROBE_STANDIN + " " + kProbeCommandFile +
                              " " + kProbeCaptureFile;
        command += " " + std::to_string(probe_gap_us());
        extra.push_back(std::move(command));
      }
      auto started = [&] {
        const HostCpus host_cpus;
        return test::SandboxHost::start({.authorized_keys = {key.public_text}, .extra_config = std::move(extra)});
      }();
      if (!started) fail("sandbox: " + started.error());
      if (!real_probe()) capture_probe(*started);
      known << started->known_hosts_line() << "\n";
      sandboxes.push_back(std::move(*started));
    }
    known.close();
    call({{"cmd", "importKnownHosts"}, {"path", (folder.path() / "known_hosts").string()}});
  }

  // One block of the real script on the host, for the stand-in to answer
  // with, and the command it answers.
  static void capture_probe(const test::SandboxHost& box) {
    const auto capture = box.run(std::string(posix_probe_script()), "\nq\n");
    if (!capture.ok() || capture.out.find("\n__end__\n") == std::string::npos) {
      fail("the probe on the sandbox: " + capture.describe());
    }
    const std::pair<const char*, std::string> files[] = {{kProbeCaptureFile, capture.out},
                                                          {kProbeCommandFile, posix_probe_command()}};
    for (const auto& [path, text] : files) {
      if (auto written = box.write_file(path, text, "0600"); !written) fail(written.error());
    }
  }

  void add_hosts() {
    const Json credential = call({{"cmd", "createCredential"},
                                  {"input", {{"label", "bench key"}, {"secret", {{"kind", "keyFile"}, {"path", key.private_path.string()}}}}}});
    Json settings = call({{"cmd", "getSettings"}});
    settings["metricsIntervalForegroundSecs"] = kIntervalSecs;
    call({{"cmd", "updateSettings"}, {"settings", settings}});
    for (int i = 0; i < kHosts; ++i) {
      const test::SandboxHost& box = sandboxes[static_cast<std::size_t>(i % kSandboxes)];
      Json links = Json::array();
      if (i < kEndpoints) {
        links.push_back({{"label", "web"}, {"url", "https://localhost:" + std::to_string(tls_ports[static_cast<std::size_t>(i)]) + "/"}});
      }
      const Json host = call({{"cmd", "createHost"},
                              {"input",
                               {{"groupId", nullptr},
                                {"name", "box-" + std::to_string(i)},
                                {"address", box.host()},
                                {"port", box.port()},
                                {"overrides", {{"username", "root"}, {"credentialId", credential["id"]}}},
                                {"tags", Json::array()},
                                {"monitoring", false},
                                {"serviceLinks", links}}}});
      host_ids.push_back(host["id"]);
    }
  }

  Json metrics() { return call({{"cmd", "getMetrics"}, {"hostIds", nullptr}}); }

  static World& get() { return bench::shared<World>(); }
};

// Every host's links checked anew: 100 endpoints, 4 at a time. These run
// first: the engine's periodic check then finds fresh results and reuses
// them, as it does on any day but the first, so the monitoring window
// below measures monitoring alone.
void BM_Certificates100_Qorvane(benchmark::State& state) {
  World& w = World::get();
  std::size_t checked = 0;
  for (auto _ : state) {
    const Json health = w.call({{"cmd", "checkCertificates"}, {"hostId", nullptr}});
    checked = 0;
    for (const Json& host : health) {
      for (const Json& c : host["certificates"]) {
        if (c["error"].is_null() && c["trusted"] == true) ++checked;
      }
    }
    if (checked != kEndpoints) state.SkipWithError("not every certificate verified");
  }
  state.counters["verified"] = static_cast<double>(checked);
}
BENCHMARK(BM_Certificates100_Qorvane)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Certificates100_SClientLoop(benchmark::State& state) {
  World& w = World::get();
  std::string loop = "ok=0\nfor p in";
  for (std::uint16_t port : w.tls_ports) loop += " " + std::to_string(port);
  loop +=
      "; do\n  openssl s_client -connect localhost:$p -servername localhost -verify_hostname localhost "
      "-verify_return_error </dev/null >/dev/null 2>&1 && ok=$((ok + 1))\ndone\necho $ok\n";
  for (auto _ : state) {
    const auto result = test::run_command({"bash", "-c", loop}, {.timeout = 300s});
    if (std::stoi(result.out.empty() ? "0" : result.out) != kEndpoints) state.SkipWithError("not every certificate verified");
  }
}
BENCHMARK(BM_Certificates100_SClientLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The engine: 200 hosts in the foreground every 2 seconds.
void BM_Monitor200_Qorvane(benchmark::State& state) {
  World& w = World::get();
  w.call({{"cmd", "metricsSubscribe"}, {"client", "bench"}, {"hostIds", w.host_ids}, {"foreground", true}});
  const auto deadline = Steady::now() + 120s;
  for (;;) {
    int sampled = 0;
    for (const Json& entry : w.metrics()) {
      if (entry["latest"].is_object() && entry["latest"]["status"] == "up") ++sampled;
    }
    if (sampled == kHosts) break;
    if (Steady::now() > deadline) fail("only " + std::to_string(sampled) + " hosts sampled");
    std::this_thread::sleep_for(500ms);
  }
  for (auto _ : state) {
    const std::int64_t from = now_ms();
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    std::this_thread::sleep_for(kWindow);
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    const std::int64_t to = now_ms();
    std::int64_t samples = 0;
    for (const Json& entry : w.metrics()) {
      for (const Json& point : entry["history"]) {
        const std::int64_t at = point["atMs"];
        if (at >= from && at < to && point["up"] == true) ++samples;
      }
    }
    const double secs = static_cast<double>(to - from) / 1000.0;
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / secs;
    state.counters["cpu_ms_per_sample"] = samples > 0 ? 1000.0 * cpu / static_cast<double>(samples) : 0;
    state.counters["rss_mib"] = status_mib("VmRSS");
    state.counters["peak_rss_mib"] = status_mib("VmHWM");
  }
  w.call({{"cmd", "metricsSubscribe"}, {"client", "bench"}, {"hostIds", Json::array()}, {"foreground", false}});
}
BENCHMARK(BM_Monitor200_Qorvane)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A long-lived `ssh` running the probe: its standard input and output are
// pipes of ours.
struct ProbeClient {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  std::string pending;
};

ProbeClient start_probe_client(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  return ProbeClient{pid, in[1], out[0], {}};
}

// Reads what the clients have written within `limit`, counting whole
// blocks; each client's unfinished text stays in its `pending`.
std::int64_t read_blocks(std::vector<ProbeClient>& clients, std::chrono::milliseconds limit, std::int64_t want) {
  std::vector<pollfd> fds;
  for (const ProbeClient& c : clients) fds.push_back({c.from, POLLIN, 0});
  std::int64_t blocks = 0;
  const auto until = Steady::now() + limit;
  char buffer[16384];
  while (blocks < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
    if (left <= 0) break;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      std::string& text = clients[i].pending;
      text.append(buffer, static_cast<std::size_t>(n));
      for (auto end = text.find("\n__end__\n"); end != std::string::npos; end = text.find("\n__end__\n")) {
        ++blocks;
        text.erase(0, end + 9);
      }
    }
  }
  return blocks;
}

// The same probe through a long-lived `ssh` per host record: each asked
// for a block every 2 seconds (all at once, as the engine's interval does),
// over the same 60-second window.
void BM_Monitor200_LongLivedSsh(benchmark::State& state) {
  World& w = World::get();
  const std::string known = (w.folder.path() / "known_hosts").string();
  std::vector<ProbeClient> clients;
  for (int i = 0; i < kHosts; ++i) {
    const test::SandboxHost& box = w.sandboxes[static_cast<std::size_t>(i % kSandboxes)];
    clients.push_back(start_probe_client(
        {"ssh", "-F", "/dev/null", "-o", "UserKnownHostsFile=" + known, "-o", "GlobalKnownHostsFile=/dev/null", "-o",
         "StrictHostKeyChecking=yes", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none",
         "-i", w.key.private_path.string(), "-p", std::to_string(box.port()), "root@" + box.host(),
         posix_probe_command()}));
  }
  // Every client logged in and through its first block before the window.
  for (ProbeClient& c : clients) {
    if (::write(c.to, "\n", 1) != 1) fail("probe client");
  }
  if (read_blocks(clients, 120s, kHosts) != kHosts) fail("not every ssh gave its first block");
  for (auto _ : state) {
    double cpu0 = 0;
    for (const ProbeClient& c : clients) cpu0 += process_cpu_seconds(c.pid);
    const auto start = Steady::now();
    std::int64_t samples = 0;
    for (auto round = start; round < start + kWindow; round += std::chrono::seconds(kIntervalSecs)) {
      std::this_thread::sleep_until(round);
      for (ProbeClient& c : clients) {
        if (::write(c.to, "\n", 1) != 1) fail("probe client");
      }
      samples += read_blocks(clients, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          round + std::chrono::seconds(kIntervalSecs) - Steady::now()),
                             kHosts);
    }
    const double secs = std::chrono::duration<double>(Steady::now() - start).count();
    double cpu = -cpu0;
    for (const ProbeClient& c : clients) cpu += process_cpu_seconds(c.pid);
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / secs;
    state.counters["cpu_ms_per_sample"] = samples > 0 ? 1000.0 * cpu / static_cast<double>(samples) : 0;
  }
  for (ProbeClient& c : clients) {
    (void)::write(c.to, "q\n", 2);
    ::close(c.to);
  }
  for (ProbeClient& c : clients) {
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    ::close(c.from);
  }
}
BENCHMARK(BM_Monitor200_LongLivedSsh)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A hub holding a full hour for 200 hosts, with samples as a Linux host's.
class HourHub {
 public:
  HourHub() : runtime_(1) {
    runtime_.start();
    for (int i = 0; i < kHosts; ++i) ids_.push_back(Uuid::v4());
    MetricsHub::Deps deps;
    deps.plan = [this](const std::vector<Uuid>&) -> tl::expected<MonitorPlan, CoreError> {
      MonitorPlan plan;
      for (std::size_t i = 0; i < ids_.size(); ++i) {
        MonitorTarget target;
        target.host_id = ids_[i];
        target.name = "box-" + std::to_string(i);
        target.thresholds = Thresholds{};
        plan.targets.push_back(std::move(target));
      }
      return plan;
    };
    // No probes: the hour is recorded below.
    deps.monitor = [](std::shared_ptr<MetricsHub>, MonitorArgs) -> asio::awaitable<void> { co_return; };
    deps.clock = std::make_shared<SystemClock>();
    deps.blocking = blocking_;
    deps.executor = [this] { return runtime_.executor(); };
    deps.connections = [] { return std::shared_ptr<ConnectionPool>(); };
    hub_ = MetricsHub::create(std::move(deps));
    hub_->subscribe("bench", ids_, true);
    runtime_.spawn(hub_->reconcile(), asio::use_future).get();
    const double before = status_mib("VmRSS");
    const std::int64_t start = now_ms() - 3'600'000;
    for (int k = 0; k < kHourPoints; ++k) {
      for (const Uuid& id : ids_) hub_->record_sample(sample(id, start + k * kIntervalSecs * 1000LL, k));
    }
    hour_mib_ = status_mib("VmRSS") - before;
  }
  ~HourHub() {
    hub_->stop_all();
    runtime_.stop();
    runtime_.join();
    blocking_->join();
  }
  MetricsHub& hub() { return *hub_; }
  double hour_mib() const { return hour_mib_; }

 private:
  static MetricsSample sample(const Uuid& id, std::int64_t at, int k) {
    MetricsSample s;
    s.host_id = id;
    s.at_ms = at;
    s.status = SampleStatus::Up;
    s.latency_ms = 3;
    s.os = "Linux";
    s.uptime_secs = 86400 + static_cast<std::uint64_t>(k) * 2;
    s.cpu_percent = static_cast<float>(k % 100);
    s.load = std::vector<float>{0.5F, 0.4F, 0.3F};
    s.mem_total = 8ULL << 30;
    s.mem_used = 3ULL << 30;
    s.swap_total = 2ULL << 30;
    s.swap_used = 0;
    s.disks = {DiskUsage{"/", 50ULL << 30, 20ULL << 30}, DiskUsage{"/boot", 500ULL << 20, 100ULL << 20}};
    s.net_rx_bps = 12000;
    s.net_tx_bps = 3000;
    s.failed_services = FailedServices{"systemd", 0, {}, std::nullopt};
    return s;
  }

  std::shared_ptr<BlockingPool> blocking_ = std::make_shared<BlockingPool>(1);
  Runtime runtime_;
  std::vector<Uuid> ids_;
  std::shared_ptr<MetricsHub> hub_;
  double hour_mib_ = 0;
};

void BM_GetMetrics_FullHour(benchmark::State& state) {
  HourHub hour;
  std::size_t bytes = 0;
  std::size_t points = 0;
  for (auto _ : state) {
    const auto metrics = hour.hub().get_metrics(std::nullopt);
    points = 0;
    for (const HostMetrics& m : metrics) points += m.history.size();
    const api::Response reply = api::Response::of(api::ResponseKind::Metrics, metrics);
    bytes = reply.value_json().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["points"] = static_cast<double>(points);
  state.counters["reply_mib"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["hour_rss_mib"] = hour.hour_mib();
}
BENCHMARK(BM_GetMetrics_FullHour)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qor::bench::run_benchmarks(argc, argv); }
