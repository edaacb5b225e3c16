// Folder sync through the requests against a real sshd and its sftp-server:
// saving pairs, a first run held and approved, mirrors both ways with
// deletes to the trash and its purge, ignore rules, conflict copies, a
// run the local watcher starts, pause, an unreachable host, and the
// account a deletion takes out of its pairs.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <utime.h>

#include "qor/runtime/task_set.hpp"
#include "qor/store/store.hpp"
#include "qor/sync/sync_manager.hpp"
#include "qor/sync/sync_rows.hpp"
#include "qor/store/sql_rows.hpp"
#include "support/net.hpp"
#include "support/process.hpp"
#include "support/hostile_sftp.hpp"
#include "support/sandbox_host.hpp"
#include "support/tcp_relay.hpp"
#include "support/temp_dir.hpp"
#include "support/sshd_api_fixture.hpp"
#include "engine/modules/sync/sync_module.hpp"

namespace qor::engine_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SyncEngineTest : public SshdApiTest {
 protected:
  std::string relayed_host(std::uint16_t port);
  void SetUp() override {
    SshdApiTest::SetUp();
    if (HasFatalFailure()) return;
    trust_sshd();
    host_ = add_sshd_host("box");
    local_ = data_dir() / "local-side";
    remote_ = sshd->home() / "mirror";
    fs::create_directories(local_);
    // The supervisor, as the engine's background tasks start it.
    supervisor_ = std::make_unique<TaskSet>(runtime().executor());
    supervisor_->spawn(SyncManager::timer_task(core().module<SyncModule>().manager_handle()));
  }
  void TearDown() override {
    supervisor_.reset();
    if (core_) manager().shutdown();
    SshdApiTest::TearDown();
  }

  fs::path data_dir() { return fs::path(core().data_dir()); }
  SyncManager& manager() { return core().module<SyncModule>().manager(); }

  struct PairOptions {
    std::string direction = "localToRemote";
    std::string mode = "automatic";
    std::string deletions = "trash";
    std::string ignore = "[]";
    std::uint32_t delete_limit_count = 0;
    std::optional<std::string> account;
    std::optional<std::string> host;
    std::string id = "00000000-0000-0000-0000-000000000000";
    std::string name = "Site";
    bool use_inotify = false;
    std::optional<std::string> remote;
    std::optional<std::string> local;
  };
  std::string pair_json(const PairOptions& o) {
    return R"({"id":)" + quoted(o.id) + R"(,"name":)" + quoted(o.name) + R"(,"hostId":)" +
           quoted(o.host.value_or(host_)) + R"(,"accountId":)" + id_or_null(o.account) + R"(,"localPath":)" +
           quoted(o.local.value_or(local_.string())) + R"(,"remotePath":)" + quoted(o.remote.value_or(remote_.string())) + R"(,"direction":)" +
           quoted(o.direction) + R"(,"mode":)" + quoted(o.mode) + R"(,"deletions":)" + quoted(o.deletions) +
           R"(,"ignore":)" + o.ignore + R"(,"remoteIntervalSecs":300,"useInotify":)" + (o.use_inotify ? "true" : "false") + R"(,"deleteLimitCount":)" +
           std::to_string(o.delete_limit_count) +
           R"(,"deleteLimitPercent":0,"trashRetentionDays":30,"enabled":true,"initialized":true})";
  }
  std::string save(const PairOptions& o) {
    return text_of(ok(R"({"cmd":"saveSyncPair","pair":)" + pair_json(o) + "}", "syncPair"), "id");
  }

  std::optional<SyncStatus> status(const std::string& id) {
    for (auto& s : manager().statuses()) {
      if (s.pair_id == uuid(id)) return s;
    }
    return std::nullopt;
  }
  std::string state_of(const std::string& id) {
    auto s = status(id);
    if (!s) return "none";
    std::string name(s->state.name());
    if (auto* e = std::get_if<SyncState::Error>(&s->state.state)) name += ": " + e->message;
    if (auto* e = std::get_if<SyncState::Offline>(&s->state.state)) name += ": " + e->message;
    return name;
  }
  // Waits for the state; time on the manual clock moves in steps so that
  // coalescing waits and retries come round, but only between runs: the
  // looks come many times a second, and a run's connect and requests,
  // whose limits are on the same clock, must see at most the one step
  // taken as they began, however long a busy machine makes them take.
  bool wait_state(const std::string& id, std::string_view wanted, std::chrono::seconds step = 0s) {
    return test::wait_until(
        [&] {
          const std::string state = state_of(id);
          if (state == wanted) return true;
          if (step > 0s && state != "scanning" && state != "applying") clock_->advance(step);
          return false;
        },
        30s);
  }
  std::string preview_of(const std::string& id) {
    auto s = status(id);
    return s && s->pending ? s->pending->id.to_string() : std::string();
  }
  std::vector<std::string> log_messages(const std::string& id) {
    auto entries = sync_log(**core().store(), uuid(id), 500);
    std::vector<std::string> out;
    if (!entries) return out;
    for (auto it = entries->rbegin(); it != entries->rend(); ++it) out.push_back(it->message);
    return out;
  }
  bool logged(const std::string& id, std::string_view message) {
    auto messages = log_messages(id);
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }
  static void write(const fs::path& path, std::string_view text, std::optional<std::int64_t> mtime = std::nullopt) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (mtime) {
      struct utimbuf times{static_cast<time_t>(*mtime), static_cast<time_t>(*mtime)};
      ::utime(path.c_str(), &times);
    }
  }
  // In bulk: read a character at a time through a sanitized stream
  // iterator, the suite's large files took most of its time.
  static std::string read(const fs::path& path) { return test::read_file(path).value_or(std::string()); }
  // Both directions over the two folders, for tables of cases.
  struct Way {
    std::string direction;
    fs::path from;
    fs::path to;
  };
  std::vector<Way> both_ways() const {
    return {{"localToRemote", local_, remote_}, {"remoteToLocal", remote_, local_}};
  }
  // Both folders there and empty, for the next case.
  void empty_folders() {
    for (const fs::path& folder : {local_, remote_}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
  }
  // A supervisor pass to its end: a pair marked initialised has its new
  // runner from here on.
  void supervise_now() { await(manager().supervise()); }

  // The approval of a first run, answered once applied.
  void approve_first_run(const std::string& id) {
    ASSERT_TRUE(wait_state(id, "waiting")) << state_of(id);
    ok(R"({"cmd":"syncApprove","id":)" + quoted(id) + R"(,"previewId":)" + quoted(preview_of(id)) + "}", "unit");
  }
  // A pair past its first run and idle, in a backup file made then, for
  // the tests of what a restore does to a pair that runs: its id.
  std::string backed_up_pair() {
    write(local_ / "a.txt", "alpha");
    const std::string id = save({});
    approve_first_run(id);
    supervise_now();
    EXPECT_TRUE(wait_state(id, "idle")) << state_of(id);
    ok(R"({"cmd":"exportBackup","input":{"path":)" + quoted(pair_backup()) +
           R"(,"categories":["hosts","credentials","knownHosts","syncPairs"],"passphrase":"pair passphrase"}})",
       "backupExported");
    return id;
  }
  std::string pair_backup() { return (data_dir() / "pairs.qor").string(); }
  // That file imported, each of its records replacing the store's.
  void import_pair_backup(std::string_view mode) {
    ok(R"({"cmd":"importBackup","input":{"path":)" + quoted(pair_backup()) +
           R"(,"passphrase":"pair passphrase","mode":)" + quoted(mode) +
           R"(,"decisions":[],"defaultChoice":"replace"}})",
       "backupImported");
  }

  // Runs the pair now and waits for the end of a run: its status events
  // show it scanning and then in the state wanted.
  void run_now(const std::string& id, std::string_view after = "idle") {
    EventLog statuses(core().events());
    ok(R"({"cmd":"syncNow","id":)" + quoted(id) + "}", "unit");
    wait_scanned(statuses, id, after);
  }
  // A supervisor pass that gives the pair its new runner (as one does once
  // the pair is marked initialised), and that runner's first scan to its
  // end. A runner scans as it starts, and a "Sync now" asked while that
  // scan begins waits behind it: `run_now` would take the scan for the
  // one it asked for and return with its own run still to come.
  void supervise_through_first_scan(const std::string& id, std::string_view after = "idle") {
    EventLog statuses(core().events());
    supervise_now();
    wait_scanned(statuses, id, after);
  }
  // Until `statuses` show the pair scanning and then in the state `after`.
  void wait_scanned(EventLog& statuses, const std::string& id, std::string_view after) {
    bool scanned = false;
    ASSERT_TRUE(test::wait_until(
        [&] {
          for (const std::string& event : statuses.drain_json(EventKind::SyncStatusChanged)) {
            if (event.find(id) == std::string::npos) continue;
            if (event.find(R"("state":{"state":"scanning"})") != std::string::npos) {
              scanned = true;
            } else if (scanned && event.find(R"("state":{"state":")" + std::string(after) + "\"") != std::string::npos) {
              return true;
            }
          }
          return false;
        },
        30s))
        << state_of(id);
  }

  std::unique_ptr<TaskSet> supervisor_;
  std::string host_;
  fs::path local_;
  fs::path remote_;
};

TEST_F(SyncEngineTest, SavingChecksThePairAndStartsOverOnlyWhenItsTreeChanges) {
  EXPECT_EQ(failure(R"({"cmd":"saveSyncPair","pair":)" + pair_json({.name = "  "}) + "}"),
            error_reply("invalidInput", "enter a name (up to 100 characters)"));
  const std::string missing_host = "2b6f0d1e-5a8c-4c3e-9f1a-0d2c3b4a5e6f";
  EXPECT_EQ(failure(R"({"cmd":"saveSyncPair","pair":)" + pair_json({.host = missing_host}) + "}"),
            error_reply("notFound", "not found: host " + missing_host));
  EXPECT_EQ(failure(R"({"cmd":"saveSyncPair","pair":)" + pair_json({.id = missing_host}) + "}"),
            error_reply("notFound", "not found: sync pair"));

  const std::string id = save({.mode = "notify"});
  auto stored = get_sync_pair(**core().store(), uuid(id));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->initialized) << "a new pair starts with a first run whatever the client sent";
  ASSERT_TRUE(mark_sync_pair_initialized(**core().store(), {*stored}));
  ASSERT_TRUE(put_sync_snapshot_entry(**core().store(), uuid(id), SyncSnapshotEntry{"a", false, 1, 1, 1, 1}));

  save({.mode = "notify", .id = id, .name = "Renamed"});
  EXPECT_TRUE(get_sync_pair(**core().store(), uuid(id))->initialized) << "a new name keeps the first run done";
  EXPECT_EQ(load_sync_snapshot(**core().store(), uuid(id))->size(), 1u);

  save({.direction = "remoteToLocal", .mode = "notify", .id = id});
  EXPECT_FALSE(get_sync_pair(**core().store(), uuid(id))->initialized);
  EXPECT_TRUE(load_sync_snapshot(**core().store(), uuid(id))->empty());

  // A run planned before the save must not mark the new tree reviewed.
  SyncPair planned = *stored;
  EXPECT_EQ(mark_sync_pair_initialized(**core().store(), {planned}), false);
  EXPECT_FALSE(get_sync_pair(**core().store(), uuid(id))->initialized);

  ok(R"({"cmd":"deleteSyncPair","id":)" + quoted(id) + "}", "unit");
  EXPECT_EQ(failure(R"({"cmd":"deleteSyncPair","id":)" + quoted(id) + "}"),
            error_reply("notFound", "not found: sync pair"));
  EXPECT_TRUE(test::wait_until([&] { return !status(id); }, 10s));
}

// Each folder is judged by what it names, links resolved: a local folder
// that leads to the top level is refused as it is saved, and on the host a
// folder that leads to the home folder or to a folder above it stops the
// pair before anything is scanned.
TEST_F(SyncEngineTest, AFolderThatLeadsToTheTopOrTheHomeIsRefused) {
  fs::create_directory_symlink("/", data_dir() / "to-top");
  EXPECT_EQ(failure(R"({"cmd":"saveSyncPair","pair":)" + pair_json({.local = (data_dir() / "to-top").string()}) + "}"),
            error_reply("invalidInput", "mirroring a whole drive is not allowed; pick a folder"));
  EXPECT_EQ(failure(R"({"cmd":"saveSyncPair","pair":)" + pair_json({.local = (data_dir() / "to-top/srv/..").string()}) +
                    "}"),
            error_reply("invalidInput", "the local folder must be a full path"));

  fs::create_directory_symlink(sshd->home(), sshd->home() / "up");
  fs::create_directory_symlink(sshd->home().parent_path(), sshd->home() / "above");
  const std::string whole = "error: mirroring a whole file system or home folder is not allowed; pick a folder";
  for (const std::string& remote : {(sshd->home() / "up").string(), std::string("~/up"), std::string("~/above"),
                                   (sshd->home() / "up/mirror/..").string()}) {
    SCOPED_TRACE(remote);
    const std::string id = save({.name = "Through a link", .remote = remote});
    EXPECT_TRUE(wait_state(id, whole)) << state_of(id);
    ok(R"({"cmd":"deleteSyncPair","id":)" + quoted(id) + "}", "unit");
  }
  EXPECT_FALSE(fs::exists(sshd->home() / ".qor-trash"));
}

// A pair that comes back from a backup starts over, whichever way it came:
// a restore that replaces everything (as at the vault gate) or a merge that
// replaces the store's pair. It is not initialised, and its next plan waits
// as a first run instead of being applied.
//
// The change is made while no runner is on the pair: between the restore,
// which stops the runners, and the test's own pass. A runner scans as it
// starts, and one started before the change could find both sides alike
// and, as such a first run does, mark the pair initialised; the change
// would then rightly be applied.
TEST_F(SyncEngineTest, ARestoredPairStartsWithAFirstRunWhicheverWayItCameBack) {
  const std::string id = backed_up_pair();
  ASSERT_TRUE(get_sync_pair(**core().store(), uuid(id))->initialized);
  // Passes only where the test asks for one: the restore's own wake would
  // otherwise start the runner whenever it comes.
  supervisor_.reset();

  for (const std::string mode : {"replaceAll", "merge"}) {
    // The store's pair has run and moved on since the file was made.
    supervise_now();
    save({.id = id, .name = "Site renamed"});
    ASSERT_TRUE(mark_sync_pair_initialized(**core().store(), {*get_sync_pair(**core().store(), uuid(id))}));
    supervise_now();
    import_pair_backup(mode);
    EXPECT_FALSE(get_sync_pair(**core().store(), uuid(id))->initialized) << mode;
    ASSERT_FALSE(status(id)) << mode << ": the restore left a runner on the pair";
    write(local_ / (mode + ".txt"), "new since the backup");
    supervise_now();
    run_now(id, "waiting");
    auto held = status(id);
    ASSERT_TRUE(held && held->pending) << mode << ": " << state_of(id);
    EXPECT_TRUE(std::holds_alternative<SyncHold::FirstRun>(held->pending->hold.hold)) << mode;
    EXPECT_FALSE(fs::exists(remote_ / (mode + ".txt"))) << mode;
  }
}

// A restore into a running store leaves no runner on the record it
// replaced. One kept running would still take the pair as initialised,
// plan its next change against the snapshot the restore deleted, and in
// automatic mode apply it to folders the restored pair never compared.
TEST_F(SyncEngineTest, ARestoreLeavesNoRunnerActingOnThePairItReplaced) {
  const std::string id = backed_up_pair();
  // Passes only where the test asks for one from here: until then a
  // change reaches whatever runner the restore left.
  supervisor_.reset();
  import_pair_backup("replaceAll");
  ASSERT_FALSE(get_sync_pair(**core().store(), uuid(id))->initialized);

  // A change, and the run its watcher would start, at once.
  write(local_ / "after.txt", "new since the backup");
  EventLog statuses(core().events());
  if (manager().now(uuid(id))) {
    bool scanned = false;
    EXPECT_TRUE(test::wait_until(
        [&] {
          for (const std::string& event : statuses.drain_json(EventKind::SyncStatusChanged)) {
            if (event.find(R"("state":{"state":"scanning"})") != std::string::npos) {
              scanned = true;
            } else if (scanned && event.find(R"("state":{"state":"applying")") == std::string::npos) {
              return true;
            }
          }
          return false;
        },
        30s))
        << state_of(id);
  }
  EXPECT_FALSE(fs::exists(remote_ / "after.txt")) << ::testing::PrintToString(log_messages(id));

  // The pair as restored starts with a first run, held for review.
  supervise_now();
  run_now(id, "waiting");
  auto held = status(id);
  ASSERT_TRUE(held && held->pending) << state_of(id);
  EXPECT_TRUE(std::holds_alternative<SyncHold::FirstRun>(held->pending->hold.hold));
  EXPECT_FALSE(fs::exists(remote_ / "after.txt"));
}

// Between a write that replaces a pair's record and the supervisor's pass
// that replaces its runner, the runner still holds the old record. A run
// in that window plans nothing from the old record and the new snapshot:
// here a save that turned the pair round cleared both its first run and
// its snapshot, and the old runner would push the local side over the
// remote one without the first run's review.
TEST_F(SyncEngineTest, ARunnerWhoseRecordWasReplacedAppliesNothing) {
  write(local_ / "a.txt", "alpha");
  const std::string id = save({});
  approve_first_run(id);
  supervise_now();
  ASSERT_TRUE(wait_state(id, "idle")) << state_of(id);
  // No pass but the ones the test runs: the old runner stays.
  supervisor_.reset();
  save({.direction = "remoteToLocal", .id = id});
  ASSERT_FALSE(get_sync_pair(**core().store(), uuid(id))->initialized);
  write(local_ / "after.txt", "only on this computer");
  write(remote_ / "there.txt", "only on the host");
  run_now(id);
  EXPECT_FALSE(fs::exists(remote_ / "after.txt")) << ::testing::PrintToString(log_messages(id));

  // The pair as saved starts with its first run, held for review.
  supervise_now();
  run_now(id, "waiting");
  auto held = status(id);
  ASSERT_TRUE(held && held->pending) << state_of(id);
  EXPECT_TRUE(std::holds_alternative<SyncHold::FirstRun>(held->pending->hold.hold));
  EXPECT_FALSE(fs::exists(local_ / "there.txt"));
  EXPECT_FALSE(fs::exists(remote_ / "after.txt"));
}

// Holds one piece of store work on its way to the store, once armed: the
// work waits at the gate until it is let through, and `finished` is told
// when the work is done with the store.
class StoreGate {
 public:
  void arm() {
    std::lock_guard lock(mutex_);
    if (!taken_) armed_ = true;
  }
  // The store for one piece of work, held here first when the gate is armed.
  tl::expected<std::shared_ptr<Store>, CoreError> pass(tl::expected<std::shared_ptr<Store>, CoreError> store) {
    {
      std::unique_lock lock(mutex_);
      if (!store || !armed_) return store;
      armed_ = false;
      taken_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return std::shared_ptr<Store>(store->get(), [keep = *store, this](Store*) {
      std::lock_guard lock(mutex_);
      finished_ = true;
      changed_.notify_all();
    });
  }
  bool wait_held(std::chrono::seconds limit) { return wait_for(limit, taken_); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool wait_finished(std::chrono::seconds limit) { return wait_for(limit, finished_); }

 private:
  bool wait_for(std::chrono::seconds limit, const bool& flag) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return flag; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false, taken_ = false, released_ = false, finished_ = false;
};

// A runner inside its apply when a restore commits: the rows its apply
// writes are on their way to the store (held at a gate here, as they wait
// behind a long restore's lock in use) while the restore stops the runner
// and writes, and reach the store only afterwards. None of them may land:
// the restored pair starts over with a first run, an empty snapshot and
// an empty log.
TEST_F(SyncEngineTest, ARunnerApplyingWhenARestoreCommitsWritesNothingOverIt) {
  const std::string id = backed_up_pair();

  // From here the pair runs under a manager of the test's own, whose way
  // to the store has the gate, armed once the runner starts applying.
  supervisor_.reset();
  manager().stop_all();
  StoreGate gate;
  // The engine's own store and events, the store reached through the gate.
  struct GatedPorts final : StorePort, EventPort {
    GatedPorts(SyncPorts r, StoreGate& g, Uuid p) : real(std::move(r)), gate(g), pair(p) {}
    Result<std::shared_ptr<Store>> store() const override { return gate.pass(real.store->store()); }
    const std::shared_ptr<BlockingPool>& blocking_handle() const noexcept override {
      return real.store->blocking_handle();
    }
    EventBus& events() const noexcept override { return real.events->events(); }
    void publish(Event event) const override {
      const auto* changed = event.kind() == EventKind::SyncStatusChanged ? event.data<SyncStatusChanged>() : nullptr;
      if (changed && changed->status.pair_id == pair &&
          std::holds_alternative<SyncState::Applying>(changed->status.state.state)) {
        gate.arm();
      }
      real.events->publish(std::move(event));
    }
    SyncPorts real;
    StoreGate& gate;
    Uuid pair;
  };
  SyncPorts ports = manager().ports();
  auto gated = std::make_shared<GatedPorts>(ports, gate, uuid(id));
  ports.store = gated;
  ports.events = gated;
  ports.clock = clock_;
  ports.blocking = pool_;
  auto own = std::make_shared<SyncManager>(ports);
  write(local_ / "b.txt", "bravo");
  await(own->supervise());  // its runner scans at once and applies b.txt
  ASSERT_TRUE(gate.wait_held(30s)) << "the runner never wrote what it applied";
  ASSERT_TRUE(fs::exists(remote_ / "b.txt"));

  // What the backup import does: it stops the runners, then writes.
  own->stop_all();
  import_pair_backup("replaceAll");
  gate.release();
  ASSERT_TRUE(gate.wait_finished(30s));

  auto pair = get_sync_pair(**core().store(), uuid(id));
  ASSERT_TRUE(pair) << pair.error().debug();
  EXPECT_FALSE(pair->initialized);
  auto snapshot = load_sync_snapshot(**core().store(), uuid(id));
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->empty()) << snapshot->size() << " snapshot rows written over the restore";
  EXPECT_EQ(log_messages(id), std::vector<std::string>{});
  own->shutdown();
}

TEST_F(SyncEngineTest, FirstRunIsHeldThenMirrorsWithDeletesToTheTrashAndThePurge) {
  write(local_ / "a.txt", "alpha");
  write(local_ / "d" / "b.txt", "bravo");
  write(local_ / "skip.tmp", "temporary");
  write(local_ / "report.txt.qorsync", "a user's own file");
  const std::string id = save({.ignore = R"([" *.tmp "])"});

  ASSERT_TRUE(wait_state(id, "waiting")) << state_of(id);
  auto held = status(id);
  ASSERT_TRUE(held && held->pending);
  EXPECT_TRUE(std::holds_alternative<SyncHold::FirstRun>(held->pending->hold.hold));
  EXPECT_EQ(held->pending->actions.size(), 4u) << "mkdir d, create a.txt, d/b.txt and the user's .qorsync file";
  EXPECT_TRUE(logged(id, "first run: 4 changes to review"));
  EXPECT_EQ(failure(R"({"cmd":"syncDismiss","id":)" + quoted(id) + R"(,"previewId":)" + quoted(preview_of(id)) + "}"),
            error_reply("invalidInput",
                        "the first run cannot be dismissed; approve it, or change or delete the pair"));
  EXPECT_EQ(failure(R"({"cmd":"syncApprove","id":)" + quoted(id) +
                    R"(,"previewId":"2b6f0d1e-5a8c-4c3e-9f1a-0d2c3b4a5e6f"})"),
            error_reply("notFound", "not found: that preview is no longer current; scan again"));

  const std::string preview = preview_of(id);
  ok(R"({"cmd":"syncApprove","id":)" + quoted(id) + R"(,"previewId":)" + quoted(preview) + "}", "unit");
  // Answered after the apply: the files are there now.
  EXPECT_EQ(read(remote_ / "a.txt"), "alpha");
  EXPECT_EQ(read(remote_ / "d" / "b.txt"), "bravo");
  EXPECT_EQ(read(remote_ / "report.txt.qorsync"), "a user's own file");
  EXPECT_FALSE(fs::exists(remote_ / "skip.tmp"));
  EXPECT_TRUE(get_sync_pair(**core().store(), uuid(id))->initialized);
  EXPECT_TRUE(logged(id, "applied 4 of 4 changes"));
  EXPECT_EQ(failure(R"({"cmd":"syncApprove","id":)" + quoted(id) + R"(,"previewId":)" + quoted(preview) + "}"),
            error_reply("notFound", "not found: that preview is no longer current; scan again"));

  // A stale temporary of an interrupted copy goes; the next plan mirrors a
  // deletion into the trash folder of this run.
  write(remote_ / "d" / ".b.txt.qorsync", "half");
  fs::remove(local_ / "d" / "b.txt");
  // The supervisor restarts the runner once it sees the pair initialised;
  // that runner's first scan ends before the test's own run, so that no
  // run is left under way when the clock jumps past the retention below.
  supervise_through_first_scan(id);
  run_now(id);
  EXPECT_FALSE(fs::exists(remote_ / "d" / "b.txt")) << ::testing::PrintToString(log_messages(id));
  EXPECT_FALSE(fs::exists(remote_ / "d" / ".b.txt.qorsync"));
  ASSERT_TRUE(fs::exists(remote_ / ".qor-trash"));
  fs::path trashed;
  for (const auto& run : fs::directory_iterator(remote_ / ".qor-trash")) trashed = run.path() / "d" / "b.txt";
  EXPECT_EQ(read(trashed), "bravo");
  EXPECT_TRUE(logged(id, "moved to the trash"));

  // Past the retention the run folder is purged; a folder of another name stays.
  fs::create_directories(remote_ / ".qor-trash" / "keep");
  clock_->advance(std::chrono::hours(24 * 31));
  write(local_ / "c.txt", "charlie");
  run_now(id);
  EXPECT_EQ(read(remote_ / "c.txt"), "charlie");
  EXPECT_FALSE(fs::exists(trashed));
  EXPECT_TRUE(fs::exists(remote_ / ".qor-trash" / "keep"));
  EXPECT_TRUE(logged(id, "emptied trash from " + trashed.parent_path().parent_path().filename().string()));
}

// New files are copied many at once, both ways: each ends whole with its
// source's time, in folders made before them, and one the destination
// cannot take (its working name is too long there) fails alone, logged
// with its own path.
TEST_F(SyncEngineTest, ManyNewFilesAtOnceEndWholeAndAFailingOneFailsAlone) {
  for (const Way& c : both_ways()) {
    SCOPED_TRACE(c.direction);
    empty_folders();
    std::map<std::string, std::string> files;
    for (int i = 0; i < 60; ++i) {
      const std::string name = (i % 3 == 0 ? "sub/" : "") + ("n" + std::to_string(i));
      files[name] = std::string(static_cast<std::size_t>(1 + i * 4099), static_cast<char>('a' + i % 26));
      write(c.from / name, files[name], 1'500'000'000 + i);
    }
    const std::string too_long = std::string(250, 'L');
    write(c.from / too_long, "no room for its working name");
    const std::string id = save({.direction = c.direction, .name = c.direction});
    approve_first_run(id);
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(read(c.to / name) == bytes);
      struct stat st {};
      ASSERT_EQ(::stat((c.to / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, 1'500'000'000 + std::stoi(name.substr(name.rfind('n') + 1)));
    }
    EXPECT_FALSE(fs::exists(c.to / too_long));
    // The folder, the sixty files; not the long one.
    EXPECT_TRUE(logged(id, "applied 61 of 62 changes")) << ::testing::PrintToString(log_messages(id));
    auto entries = sync_log(**core().store(), uuid(id), 500);
    ASSERT_TRUE(entries);
    std::vector<std::string> failed;
    for (const auto& entry : *entries) {
      if (entry.level == SyncLogLevel::Error) failed.push_back(entry.path.value_or(""));
    }
    EXPECT_EQ(failed, std::vector<std::string>{too_long});
    std::set<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(c.to)) {
      left.insert(fs::relative(entry.path(), c.to).string());
    }
    std::set<std::string> expected{"sub"};
    for (const auto& [name, bytes] : files) expected.insert(name);
    EXPECT_EQ(left, expected);
    ok(R"({"cmd":"deleteSyncPair","id":)" + quoted(id) + "}", "unit");
  }
}

// A server that takes few open files at once refuses none of a run's
// copies: as many go at once as its limit leaves room for.
TEST_F(SyncEngineTest, ManyFilesAtOnceStayWithinTheOpenFilesTheServerTakes) {
  auto hostile = test::HostileSftp::make(test::HostileMode::few_handles);
  ASSERT_TRUE(hostile) << hostile.error();
  auto server = test::start_keyed_sshd({.extra_config = {hostile->subsystem_line()}, .sftp = false});
  ASSERT_TRUE(server) << server.error();
  trust_host_keys(**core().store(), "127.0.0.1", server->port(), server->host_keys());
  const std::string host = text_of(
      ok(R"({"cmd":"createHost","input":)" + sshd_host_input("few", server->port(), credential_) + "}", "host"),
      "id");
  const fs::path remote = server->home() / "shared";
  fs::create_directories(remote);
  for (const Way& c : {Way{"localToRemote", local_, remote}, Way{"remoteToLocal", remote, local_}}) {
    SCOPED_TRACE(c.direction);
    for (const fs::path& folder : {local_, remote}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    for (int i = 0; i < 40; ++i) write(c.from / ("n" + std::to_string(i)), std::string(100 + i, 'x'));
    const std::string id =
        save({.direction = c.direction, .host = host, .name = c.direction, .remote = remote.string()});
    approve_first_run(id);
    EXPECT_TRUE(logged(id, "applied 40 of 40 changes")) << ::testing::PrintToString(log_messages(id));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(read(c.to / ("n" + std::to_string(i))), std::string(100 + i, 'x')) << i;
    ok(R"({"cmd":"deleteSyncPair","id":)" + quoted(id) + "}", "unit");
  }
}

// Changed and deleted files go many at once, both ways: each old version
// lands in this run's trash under its own path, each new one at its name
// with its source's time, while a file that moved on since the plan, on
// either side, is left as it is, for the next run, its snapshot row as
// it was.
TEST_F(SyncEngineTest, ChangedAndDeletedFilesGoManyAtOnceAndOnesThatMovedOnAreLeft) {
  for (const Way& c : both_ways()) {
    SCOPED_TRACE(c.direction);
    empty_folders();
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
      names.push_back((i % 4 == 0 ? "sub/" : "") + ("f" + std::to_string(i)));
      write(c.from / names.back(), "first " + names.back(), 1'500'000'000 + i);
    }
    const std::string id = save({.direction = c.direction, .mode = "notify", .name = c.direction});
    approve_first_run(id);
    supervise_through_first_scan(id);
    ASSERT_TRUE(wait_state(id, "idle")) << state_of(id);

    // Files 0-29 change, 30-39 go.
    for (int i = 0; i < 30; ++i) write(c.from / names[i], "second version of " + names[i], 1'600'000'000 + i);
    for (int i = 30; i < 40; ++i) fs::remove(c.from / names[i]);
    run_now(id, "waiting");
    const std::string preview = preview_of(id);
    ASSERT_FALSE(preview.empty()) << state_of(id);
    // After the plan, one source edited again and one destination edited;
    // only where no watcher would plan again before the approval (its
    // plan, with another preview, would then be the one held).
    const bool watched = c.direction == "localToRemote";
    std::set<std::string> moved;
    if (!watched) {
      write(c.from / names[1], "third, after the plan", 1'700'000'000);
      write(c.to / names[2], "the destination's own edit", 1'700'000'000);
      moved = {names[1], names[2]};
    }
    const auto before = load_sync_snapshot(**core().store(), uuid(id));
    ASSERT_TRUE(before);
    ok(R"({"cmd":"syncApprove","id":)" + quoted(id) + R"(,"previewId":)" + quoted(preview) + "}", "unit");

    EXPECT_TRUE(logged(id, "applied " + std::to_string(40 - moved.size()) + " of 40 changes"))
        << ::testing::PrintToString(log_messages(id));
    auto entries = sync_log(**core().store(), uuid(id), 500);
    ASSERT_TRUE(entries);
    std::set<std::string> left;
    for (const auto& entry : *entries) {
      if (entry.message == "changed since it was planned; left for the next run") left.insert(entry.path.value_or(""));
    }
    EXPECT_EQ(left, moved);
    if (!watched) {
      EXPECT_EQ(read(c.to / names[1]), "first " + names[1]);
      EXPECT_EQ(read(c.to / names[2]), "the destination's own edit");
    }
    const auto after = load_sync_snapshot(**core().store(), uuid(id));
    ASSERT_TRUE(after);
    for (const std::string& name : moved) EXPECT_EQ(after->at(name), before->at(name)) << name;

    fs::path run;
    for (const auto& folder : fs::directory_iterator(c.to / ".qor-trash")) run = folder.path();
    ASSERT_FALSE(run.empty());
    for (int i = 0; i < 40; ++i) {
      SCOPED_TRACE(names[i]);
      if (moved.count(names[i]) != 0) {
        EXPECT_FALSE(fs::exists(run / names[i]));
        continue;
      }
      EXPECT_EQ(read(run / names[i]), "first " + names[i]);
      if (i >= 30) {
        EXPECT_FALSE(fs::exists(c.to / names[i]));
        EXPECT_EQ(after->count(names[i]), 0u);
        continue;
      }
      EXPECT_EQ(read(c.to / names[i]), "second version of " + names[i]);
      struct stat st {};
      ASSERT_EQ(::stat((c.to / names[i]).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, 1'600'000'000 + i);
      const SyncSnapshotEntry& row = after->at(names[i]);
      EXPECT_EQ(row.src_mtime, 1'600'000'000 + i);
      EXPECT_EQ(row.dst_mtime, 1'600'000'000 + i);
      EXPECT_EQ(row.dst_size, ("second version of " + names[i]).size());
    }
    ok(R"({"cmd":"deleteSyncPair","id":)" + quoted(id) + "}", "unit");
  }
}

// A file large enough to go over several channels arrives whole both ways,
// with no working file left beside it.
// A mirrored file is never readable by more people than its original: a
// new copy takes its source's permission bits, both ways, and so does the
// copy that replaces an older one.
TEST_F(SyncEngineTest, AMirroredFileKeepsItsSourcesPermissionBitsBothWays) {
  const std::map<std::string, mode_t> modes = {{"secret", 0600}, {"shared", 0640}, {"tool", 0750}, {"open", 0644}};
  for (const Way& c : both_ways()) {
    SCOPED_TRACE(c.direction);
    empty_folders();
    for (const auto& [name, mode] : modes) {
      write(c.from / name, "first " + name, 1'500'000'000);
      ASSERT_EQ(::chmod((c.from / name).c_str(), mode), 0);
    }
    const std::string id = save({.direction = c.direction, .name = c.direction});
    approve_first_run(id);
    // Changed at the source: the update is a new copy again.
    write(c.from / "secret", "second", 1'600'000'000);
    run_now(id);
    ASSERT_EQ(read(c.to / "secret"), "second");
    for (const auto& [name, mode] : modes) {
      SCOPED_TRACE(name);
      struct stat st {};
      ASSERT_EQ(::stat((c.to / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
    }
    // Gone before the next case empties its folders under it.
    ok(R"({"cmd":"deleteSyncPair","id":)" + quoted(id) + "}", "unit");
  }
}

// A server whose reads never reach a file's end, for a file its STAT gives
// as 6 bytes: the copy stops a bounded way past that size, logs why and
// leaves no temporary file; the run goes on to its end.
TEST_F(SyncEngineTest, AFileWhoseReadsNeverEndFailsItsCopyAtABound) {
  auto hostile = test::HostileSftp::make(test::HostileMode::endless_file);
  ASSERT_TRUE(hostile) << hostile.error();
  auto server = test::start_keyed_sshd({.extra_config = {hostile->subsystem_line()}, .sftp = false});
  ASSERT_TRUE(server) << server.error();
  trust_host_keys(**core().store(), "127.0.0.1", server->port(), server->host_keys());
  const std::string host = text_of(
      ok(R"({"cmd":"createHost","input":)" + sshd_host_input("hostile", server->port(), credential_) + "}", "host"),
      "id");
  const fs::path remote = server->home() / "shared";
  write(remote / "six.txt", "six b\n");
  const std::string id = save({.direction = "remoteToLocal", .host = host, .remote = remote.string()});
  approve_first_run(id);
  auto entries = sync_log(**core().store(), uuid(id), 500);
  ASSERT_TRUE(entries);
  std::vector<std::string> errors;
  for (const auto& entry : *entries) {
    if (entry.level == SyncLogLevel::Error) errors.push_back(entry.path.value_or("") + ": " + entry.message);
  }
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log_messages(id));
  EXPECT_EQ(errors[0].rfind("six.txt: the file grew while it was copied", 0), 0u) << errors[0];
  EXPECT_TRUE(fs::is_empty(local_)) << ::testing::PrintToString(log_messages(id));
}

// A server whose folder tree never ends, one folder inside every folder or
// 200 long-named ones at every level: the pair's scan stops at the walk's
// bound, and the pair shows the error, naming the folder and the bound.
TEST_F(SyncEngineTest, AFolderTreeThatNeverEndsStopsTheScanAtABound) {
  struct Case {
    test::HostileMode tree;
    std::string bound;
  };
  const Case cases[] = {
      {test::HostileMode::deep_tree, "the folder tree goes more than 256 levels deep"},
      {test::HostileMode::wide_tree, "the folder tree has more than 256 MiB of paths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    auto hostile = test::HostileSftp::make(c.tree);
    ASSERT_TRUE(hostile) << hostile.error();
    auto server = test::start_keyed_sshd({.extra_config = {hostile->subsystem_line()}, .sftp = false});
    ASSERT_TRUE(server) << server.error();
    trust_host_keys(**core().store(), "127.0.0.1", server->port(), server->host_keys());
    const std::string host = text_of(
        ok(R"({"cmd":"createHost","input":)" + sshd_host_input("tree", server->port(), credential_) + "}", "host"),
        "id");
    const std::string tree = fs::canonical(server->home()).string() + "/tree";
    const std::string id = save({.direction = "remoteToLocal", .host = host, .name = "tree", .remote = tree});
    const std::string start = "error: " + tree + "/";
    std::string seen;
    const bool stopped = test::wait_until(
        [&] {
          seen = state_of(id);
          return seen.rfind(start, 0) == 0 && seen.ends_with(": " + c.bound);
        },
        60s);
    EXPECT_TRUE(stopped) << seen.substr(0, 300);
    EXPECT_TRUE(fs::is_empty(local_));
    ok(R"({"cmd":"deleteSyncPair","id":)" + quoted(id) + "}", "unit");
  }
}

TEST_F(SyncEngineTest, ALargeFileGoesWholeOverSeveralChannelsBothWays) {
  std::string bytes((32u << 20) + 4099, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (const Way& c : both_ways()) {
    SCOPED_TRACE(c.direction);
    empty_folders();
    write(c.from / "big.bin", bytes);
    const std::string id = save({.direction = c.direction, .name = c.direction});
    approve_first_run(id);
    EXPECT_TRUE(read(c.to / "big.bin") == bytes);
    EXPECT_FALSE(fs::exists(c.to / ".big.bin.qorsync"));
    ok(R"({"cmd":"deleteSyncPair","id":)" + quoted(id) + "}", "unit");
  }
}

// A link standing at a copy's working name is never written through: the
// file it points at keeps its bytes, and the copy still lands, both ways.
TEST_F(SyncEngineTest, ALinkAtTheWorkingNameIsNotWrittenThrough) {
  const fs::path outside = data_dir() / "outside.txt";
  for (const Way& c : both_ways()) {
    SCOPED_TRACE(c.direction);
    empty_folders();
    write(outside, "not the mirror's");
    write(c.from / "a.txt", "alpha");
    fs::create_symlink(outside, c.to / ".a.txt.qorsync");
    const std::string id = save({.direction = c.direction, .name = c.direction});
    approve_first_run(id);
    EXPECT_EQ(read(c.to / "a.txt"), "alpha") << ::testing::PrintToString(log_messages(id));
    EXPECT_EQ(read(outside), "not the mirror's");
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.to / ".a.txt.qorsync")));
    ok(R"({"cmd":"deleteSyncPair","id":)" + quoted(id) + "}", "unit");
  }
}

TEST_F(SyncEngineTest, RemoteToLocalKeepsADestinationEditAsAConflictCopy) {
  write(remote_ / "notes.txt", "v1", 1'600'000'000);
  const std::string id = save({.direction = "remoteToLocal"});
  approve_first_run(id);
  EXPECT_EQ(read(local_ / "notes.txt"), "v1");
  supervise_now();
  ASSERT_TRUE(wait_state(id, "idle"));

  write(remote_ / "notes.txt", "v2 from the host", 1'600'000'100);
  write(local_ / "notes.txt", "local edit", 1'600'000'200);
  EventLog notices(core().events());
  run_now(id);
  EXPECT_EQ(read(local_ / "notes.txt"), "v2 from the host");
  std::string kept;
  for (const auto& entry : fs::directory_iterator(local_)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("notes (conflict ")) kept = name;
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(read(local_ / kept), "local edit");
  EXPECT_TRUE(logged(id, "changed on both sides; the destination copy was kept as " + kept));
  bool noticed = false;
  for (const auto& event : notices.drain_json(EventKind::SyncNotice)) {
    noticed |= event.find("1 file(s) changed on both sides") != std::string::npos;
  }
  EXPECT_TRUE(noticed);
}

TEST_F(SyncEngineTest, NotifyHoldsEveryPlanAndDismissedPlansStayQuiet) {
  write(local_ / "a.txt", "alpha");
  const std::string id = save({.mode = "notify", .delete_limit_count = 1});
  approve_first_run(id);
  supervise_through_first_scan(id);
  ASSERT_TRUE(wait_state(id, "idle"));

  write(local_ / "b.txt", "bravo");
  run_now(id, "waiting");
  auto held = status(id);
  ASSERT_TRUE(held && held->pending);
  EXPECT_TRUE(std::holds_alternative<SyncHold::Approval>(held->pending->hold.hold));
  const std::string first = preview_of(id);
  run_now(id, "waiting");
  EXPECT_EQ(preview_of(id), first) << "the same plan keeps its preview";
  ok(R"({"cmd":"syncDismiss","id":)" + quoted(id) + R"(,"previewId":)" + quoted(first) + "}", "unit");
  EXPECT_EQ(state_of(id), "idle");
  run_now(id);
  EXPECT_TRUE(logged(id, "changes dismissed"));
  EXPECT_FALSE(fs::exists(remote_ / "b.txt"));

  // Two deletions against a limit of one file: held with its limit text.
  fs::remove(local_ / "a.txt");
  write(remote_ / "b.txt", "bravo");
  fs::remove(local_ / "b.txt");
  ASSERT_TRUE(put_sync_snapshot_entry(**core().store(), uuid(id), [&] {
    struct stat info{};
    ::stat((remote_ / "b.txt").c_str(), &info);
    return SyncSnapshotEntry{"b.txt", false, 5, info.st_mtime, 5, info.st_mtime};
  }()));
  run_now(id, "waiting");
  held = status(id);
  ASSERT_TRUE(held && held->pending);
  EXPECT_EQ(held->pending->hold, (SyncHold{SyncHold::DeleteLimit{2, "more than 1 file"}}));
  EXPECT_TRUE(logged(id, "held: 2 deletions is more than 1 file; review before applying"));
}

TEST_F(SyncEngineTest, TheLocalWatcherStartsARunAndThePauseStopsThem) {
  const std::string id = save({});
  ASSERT_TRUE(wait_state(id, "idle")) << state_of(id) << ": both sides empty, nothing to review";
  supervise_now();
  ASSERT_TRUE(test::wait_until([&] { return get_sync_pair(**core().store(), uuid(id))->initialized; }, 10s));
  ASSERT_TRUE(wait_state(id, "idle"));

  write(local_ / "seen.txt", "by inotify");
  ASSERT_TRUE(test::wait_until(
      [&] {
        clock_->advance(1s);
        return fs::exists(remote_ / "seen.txt") && state_of(id) == "idle";
      },
      30s));
  EXPECT_EQ(read(remote_ / "seen.txt"), "by inotify");

  ok(R"({"cmd":"setSyncPaused","paused":true})", "unit");
  ASSERT_TRUE(wait_state(id, "paused"));
  EXPECT_EQ(failure(R"({"cmd":"syncNow","id":)" + quoted(id) + "}"),
            error_reply("invalidInput", "all syncing is paused; resume syncing first"));
  ok(R"({"cmd":"setSyncPaused","paused":false})", "unit");
  ASSERT_TRUE(wait_state(id, "idle"));
}

TEST_F(SyncEngineTest, AnUnreachableHostIsOfflineAndAFailingSourceAnError) {
  const std::string closed = text_of(
      ok(R"({"cmd":"createHost","input":)" + sshd_host_input("gone", *test::pick_free_port("127.0.0.1"), credential_) + "}", "host"),
      "id");
  const std::string offline = save({.host = closed, .name = "Gone"});
  ASSERT_TRUE(test::wait_until([&] { return state_of(offline).starts_with("offline: "); }, 30s)) << state_of(offline);
  EXPECT_TRUE(log_messages(offline).empty()) << "offline runs write no log rows";

  fs::remove_all(local_);
  write(local_, "a file, not a folder");
  const std::string broken = save({.name = "Broken"});
  ASSERT_TRUE(wait_state(broken, "error: the source " + local_.string() + " is not a folder")) << state_of(broken);
  EXPECT_TRUE(logged(broken, "the source " + local_.string() + " is not a folder"));
}

TEST_F(SyncEngineTest, TheRemoteWatcherWakesTheRunnerForChangesOnTheHost) {
  fs::create_directories(remote_);
  const std::string id = save({.direction = "remoteToLocal", .use_inotify = true});
  ASSERT_TRUE(test::wait_until([&] { return get_sync_pair(**core().store(), uuid(id))->initialized; }, 10s));
  supervise_now();
  // The watcher counts as running 3 s after its start, and says so.
  ASSERT_TRUE(test::wait_until(
      [&] {
        clock_->advance(1s);
        auto s = status(id);
        return s && s->detection == "inotifywait (rescan every 300 s)" && state_of(id) == "idle";
      },
      30s))
      << state_of(id);
  write(remote_ / "from-host.txt", "seen by inotifywait");
  write(remote_ / ".qor-trash" / "x" / "ignored.txt", "housekeeping");
  ASSERT_TRUE(test::wait_until(
      [&] {
        clock_->advance(1s);
        return fs::exists(local_ / "from-host.txt");
      },
      30s));
  EXPECT_EQ(read(local_ / "from-host.txt"), "seen by inotifywait");
}

// A host reached through a relay on `port`, its keys trusted there.
std::string SyncEngineTest::relayed_host(std::uint16_t port) {
  trust_host_keys(**core().store(), "127.0.0.1", port, sshd->host_keys());
  return text_of(ok(R"({"cmd":"createHost","input":)" + sshd_host_input("relayed", port, credential_) + "}", "host"),
                 "id");
}

TEST_F(SyncEngineTest, APairGoesOfflineWithItsConnectionAndComesBack) {
  auto relay = test::TcpRelay::start("127.0.0.1", sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  const std::string relayed = relayed_host(relay->port());
  write(local_ / "a.txt", "alpha");
  const std::string id = save({.host = relayed});
  approve_first_run(id);
  supervise_now();
  ASSERT_TRUE(wait_state(id, "idle"));

  relay->refuse(true);
  relay->cut();
  write(local_ / "b.txt", "bravo");
  ok(R"({"cmd":"syncNow","id":)" + quoted(id) + "}", "unit");
  ASSERT_TRUE(test::wait_until([&] { return state_of(id).starts_with("offline: "); }, 30s)) << state_of(id);
  EXPECT_FALSE(logged(id, "copied") && fs::exists(remote_ / "b.txt"));

  relay->refuse(false);
  // The retry comes after its delay on the manual clock.
  ASSERT_TRUE(wait_state(id, "idle", 5s)) << state_of(id);
  EXPECT_TRUE(test::wait_until([&] { return fs::exists(remote_ / "b.txt"); }, 10s));
}

// A program that stops its runtime while a pair's runner is still making its
// connection (the relay holds the handshake), and then lets go of the
// engine: once the runtime is gone nothing of the runner is left, and so
// nothing of the manager or the engine the runner holds.
TEST_F(SyncEngineTest, StoppingWhileARunnerConnectsLeavesNothingBehind) {
  auto relay = test::TcpRelay::start("127.0.0.1", sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  const std::string relayed = relayed_host(relay->port());
  relay->stall(true);
  write(local_ / "a.txt", "alpha");
  const std::string id = save({.host = relayed});
  supervise_now();
  ok(R"({"cmd":"syncNow","id":)" + quoted(id) + "}", "unit");
  // The client's first bytes are held: its connect waits on the server.
  ASSERT_TRUE(test::wait_until([&] { return relay->held(test::TcpRelay::Direction::to_server) > 0; }, 30s));

  std::weak_ptr<SyncManager> manager = core().module<SyncModule>().manager_handle();
  supervisor_.reset();
  runtime_->stop();
  runtime_->join();
  core_.reset();
  pool_->join();
  runtime_.reset();
  EXPECT_TRUE(manager.expired()) << "the runner's connect outlived the runtime and holds the engine";
}

TEST_F(SyncEngineTest, AHostWithoutInotifywaitIsRescannedOnly) {
  if (auto reason = test::SandboxHost::unavailable_reason()) GTEST_SKIP() << *reason;
  struct Case {
    const char* name;
    const char* setup;
    // Ends the script, once the status names the watcher; none where the
    // script ends by itself.
    const char* release = nullptr;
  };
  // The second host is slow: its script finds no inotifywait only after
  // the watcher's 3-second mark has passed. The third ends its script only
  // once the pair's status names the watcher; the clock stands still
  // meanwhile, so no rescan comes to put the status right either way.
  const Case cases[] = {
      {"no inotifywait", R"sh(rm -f "$(command -v inotifywait)")sh"},
      {"a slow host without it",
       R"sh(w="$(command -v inotifywait)"; printf '#!/bin/sh\necho started >> /srv/watch-starts\nsleep 1\nexec /nonexistent/inotifywait\n' > "$w")sh"},
      {"a host without it that ends once named",
       R"sh(w="$(command -v inotifywait)"; printf '#!/bin/sh\necho started >> /srv/watch-starts\nwhile [ ! -e /srv/go ]; do sleep 0.1; done\nexec /nonexistent/inotifywait\n' > "$w")sh",
       "touch /srv/go"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SshdOptions options;
    options.authorized_keys = {test::user_key().public_text};
    auto sandbox = test::SandboxHost::start(options);
    ASSERT_TRUE(sandbox) << sandbox.error();
    ASSERT_EQ(sandbox->run(std::string(c.setup) + "; mkdir -p /srv/mirror; echo hi > /srv/mirror/a.txt").exit_code, 0);
    trust_host_keys(**core().store(), sandbox->host(), sandbox->port(), sandbox->host_keys());
    const std::string host = text_of(
        ok(R"({"cmd":"createHost","input":)" +
               remote_host_input(c.name, std::nullopt, sandbox->host(), sandbox->port(), "root", credential_) + "}",
           "host"),
        "id");
    empty_folders();
    const std::string id =
        save({.direction = "remoteToLocal", .host = host, .use_inotify = true, .remote = "/srv/mirror"});
    approve_first_run(id);
    EXPECT_EQ(read(local_ / "a.txt"), "hi\n");
    supervise_now();
    ASSERT_TRUE(wait_state(id, "idle"));
    // Past the watcher's 3 s mark, however late its end comes, nothing
    // says it runs, and a later run does not start it again.
    for (int i = 0; i < 5; ++i) clock_->advance(1s);
    const auto detection = [&] {
      auto s = status(id);
      return s ? s->detection : std::string("none");
    };
    const auto watching = [&] {
      return sandbox->run("pgrep -c inotifywait || true").out.find_first_not_of("0\n") != std::string::npos;
    };
    const auto starts = [&] { return sandbox->run("cat /srv/watch-starts 2>/dev/null | wc -l").out; };
    if (c.release) {
      // Past its mark the watcher runs, and the status says so at once.
      ASSERT_TRUE(test::wait_until([&] { return detection() == "inotifywait (rescan every 300 s)"; }, 10s))
          << detection();
      ASSERT_TRUE(watching());
      ASSERT_EQ(sandbox->run(c.release).exit_code, 0);
    }
    ASSERT_TRUE(test::wait_until([&] { return !watching(); }, 10s));
    EXPECT_TRUE(test::wait_until([&] { return detection() == "rescan every 300 s"; }, 10s)) << detection();
    const std::string started = starts();
    run_now(id);
    EXPECT_EQ(detection(), "rescan every 300 s");
    EXPECT_FALSE(watching());
    EXPECT_EQ(starts(), started);
    ok(R"({"cmd":"deleteSyncPair","id":)" + quoted(id) + "}", "unit");
  }
}

TEST_F(SyncEngineTest, AnUnknownHostKeyBlocksThePairWithoutAskingAnyone) {
  // The same server under a name whose key nobody has confirmed.
  const std::string unknown = text_of(
      ok(R"({"cmd":"createHost","input":)" +
             remote_host_input("unconfirmed", std::nullopt, "localhost", sshd->port(), sshd->user(), credential_) + "}",
         "host"),
      "id");
  EventLog prompts(core().events());
  const std::string id = save({.host = unknown});
  ASSERT_TRUE(wait_state(id, "offline: connection error: open a terminal to this host once to confirm its host key")) << state_of(id);
  EXPECT_TRUE(prompts.drain_json(EventKind::Prompt).empty());
  // Later runs fail the same way without a connection attempt of their own.
  clock_->advance(11s);
  ASSERT_TRUE(wait_state(id, "offline: connection error: open a terminal to this host once to confirm its host key"));
  EXPECT_TRUE(prompts.drain_json(EventKind::Prompt).empty());
}

TEST_F(SyncEngineTest, ThePairLogKeepsItsNewestRows) {
  const Uuid pair = Uuid::v4();
  for (int i = 0; i < 2005; ++i) {
    ASSERT_TRUE(append_sync_log(**core().store(), pair, SyncLogEntry{i, SyncLogLevel::Info, std::to_string(i), {}}));
  }
  auto all = sync_log(**core().store(), pair, 10'000);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2000u);
  EXPECT_EQ(all->front().message, "2004");
  EXPECT_EQ(all->back().message, "5");
  EXPECT_EQ(sync_log(**core().store(), pair, 0)->size(), 1u);
  EXPECT_EQ(ok(R"({"cmd":"syncLog","id":"2b6f0d1e-5a8c-4c3e-9f1a-0d2c3b4a5e6f","limit":5})", "syncLog").as_array().size(),
            0u);
}

// Marking the pair initialised after its first run restarts its runner; the
// runner that follows, here shown paused at once, still reports that run,
// through the status list and the status event alike.
TEST_F(SyncEngineTest, ThePairsLastRunOutlivesARestartedRunnerAndThePause) {
  write(local_ / "a.txt", "alpha");
  const std::string id = save({});
  approve_first_run(id);
  ASSERT_TRUE(wait_state(id, "idle"));
  const std::optional<SyncStatus> ran = status(id);
  ASSERT_TRUE(ran && ran->last_run_at) << "the approved run is the pair's last";
  EXPECT_EQ(ran->last_changes, 1u);

  // The pause's wake is the pass that finds the pair initialised.
  EventLog events(core().events());
  ok(R"({"cmd":"setSyncPaused","paused":true})", "unit");
  std::optional<SyncStatus> published;
  ASSERT_TRUE(test::wait_until(
      [&] {
        for (const Event& event : events.drain()) {
          const auto* changed = event.data<SyncStatusChanged>();
          if (changed && changed->status.pair_id == uuid(id) &&
              std::holds_alternative<SyncState::Paused>(changed->status.state.state)) {
            published = changed->status;
          }
        }
        return published.has_value();
      },
      30s));
  EXPECT_EQ(published->last_run_at, ran->last_run_at);
  EXPECT_EQ(published->last_changes, 1u);

  const json::Value listed = ok(R"({"cmd":"listSyncStatus"})", "syncStatuses");
  ASSERT_TRUE(listed.is_array() && listed.as_array().size() == 1u);
  const json::Value* at = listed.as_array()[0].find("lastRunAt");
  ASSERT_TRUE(at && at->is_integer()) << "the card would say the pair never ran";
  EXPECT_EQ(static_cast<std::int64_t>(at->to_double()), *ran->last_run_at);
  EXPECT_EQ(listed.as_array()[0].find("lastChanges")->as_unsigned(), 1u);

  // A new tree is a first run again: what the old one did is not its last run.
  save({.direction = "remoteToLocal", .id = id});
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto s = status(id);
        return s && s->detection.starts_with("rescan") && !s->last_run_at;
      },
      30s))
      << state_of(id);
}


// A folder the source lost is removed only while empty: a file the user
// put there on the destination keeps it, and the approval of a held plan
// under the pause is refused with the plan still held.
TEST_F(SyncEngineTest, ThePassAfterAnApplyKeepsItAsTheLastRunAndALaterRunReplacesIt) {
  write(local_ / "a.txt", "alpha");
  const std::string id = save({});
  approve_first_run(id);
  const std::optional<SyncStatus> applied = status(id);
  ASSERT_TRUE(applied && applied->last_run_at);
  ASSERT_EQ(applied->last_changes, 1u);

  // The runner that takes over the initialised pair looks at once and finds
  // the copy in place: that is the applied run, not a run of nothing.
  EventLog statuses(core().events());
  supervise_now();
  wait_scanned(statuses, id, "idle");
  const std::optional<SyncStatus> checked = status(id);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->last_changes, 1u);
  EXPECT_EQ(checked->last_run_at, applied->last_run_at);

  run_now(id);
  const std::optional<SyncStatus> later = status(id);
  ASSERT_TRUE(later && later->last_run_at);
  EXPECT_EQ(later->last_changes, 0u);
  EXPECT_GE(*later->last_run_at, *applied->last_run_at);
}

TEST_F(SyncEngineTest, AFolderWithTheUsersFileStaysAndAPausedApprovalKeepsItsPlan) {
  write(local_ / "d" / "f.txt", "synced");
  const std::string id = save({.mode = "notify"});
  approve_first_run(id);
  supervise_now();
  ASSERT_TRUE(wait_state(id, "idle"));

  fs::remove_all(local_ / "d");
  write(remote_ / "d" / "mine.txt", "the user's own");
  run_now(id, "waiting");
  const std::string preview = preview_of(id);
  ok(R"({"cmd":"setSyncPaused","paused":true})", "unit");
  ASSERT_TRUE(wait_state(id, "paused"));
  EXPECT_EQ(failure(R"({"cmd":"syncApprove","id":)" + quoted(id) + R"(,"previewId":)" + quoted(preview) + "}"),
            error_reply("invalidInput", "syncing is paused"));
  EXPECT_EQ(preview_of(id), preview);
  // Resuming sends every runner a run, which finds the same plan held.
  ok(R"({"cmd":"setSyncPaused","paused":false})", "unit");
  ASSERT_TRUE(test::wait_until([&] { return state_of(id) == "waiting"; }, 10s)) << state_of(id);
  ok(R"({"cmd":"syncApprove","id":)" + quoted(id) + R"(,"previewId":)" + quoted(preview_of(id)) + "}", "unit");
  EXPECT_FALSE(fs::exists(remote_ / "d" / "f.txt"));
  EXPECT_EQ(read(remote_ / "d" / "mine.txt"), "the user's own");
  EXPECT_TRUE(logged(id, "folder deleted on the source is not empty on the destination; kept"));
}

// A server that names an entry "../planted" must not make the pair write
// beside its folder: such names are left out of the scan.
TEST_F(SyncEngineTest, AHostileNameNeverLeavesTheLocalFolder) {
  auto hostile = test::HostileSftp::make(test::HostileMode::unsafe_name);
  ASSERT_TRUE(hostile) << hostile.error();
  auto server = test::start_keyed_sshd({.extra_config = {hostile->subsystem_line()}, .sftp = false});
  ASSERT_TRUE(server) << server.error();
  trust_host_keys(**core().store(), "127.0.0.1", server->port(), server->host_keys());
  const std::string host = text_of(
      ok(R"({"cmd":"createHost","input":)" + sshd_host_input("hostile", server->port(), credential_) + "}", "host"),
      "id");
  const fs::path remote = server->home() / "shared";
  write(remote / "planted", "from the host");
  write(remote / "ok.txt", "fine");
  const std::string id = save({.direction = "remoteToLocal", .host = host, .remote = remote.string()});
  ASSERT_TRUE(wait_state(id, "waiting")) << state_of(id);
  auto held = status(id);
  ASSERT_TRUE(held && held->pending);
  ASSERT_EQ(held->pending->actions.size(), 1u);
  EXPECT_EQ(held->pending->actions.front().path, "ok.txt");
  approve_first_run(id);
  EXPECT_EQ(read(local_ / "ok.txt"), "fine");
  EXPECT_FALSE(fs::exists(local_.parent_path() / "planted"));
}

TEST_F(SyncEngineTest, DeletingAnAccountClearsItFromThePairsThatUsedIt) {
  const std::string owner = node("host", host_);
  auto account = [&](std::string_view label) {
    return text_of(ok(R"({"cmd":"createAccount","input":)" + account_input(owner, label, "u") + "}", "account"), "id");
  };
  const std::string gone = account("Gone");
  const std::string other = account("Other");
  ok(R"({"cmd":"setSyncPaused","paused":true})", "unit");
  const std::string first = save({.account = gone, .name = "One"});
  const std::string second = save({.account = gone, .name = "Two"});
  const std::string third = save({.account = other, .name = "Three"});
  ASSERT_TRUE((**core().store()).with_connection([](sql::Connection& db) {
    return sql::run(db, "INSERT INTO sync_pairs (id,host_id,data,sort_order) VALUES ('x',?1,'not json',9)",
                    std::string("h"));
  }));
  ok(R"({"cmd":"deleteAccount","id":)" + quoted(gone) + "}", "unit");
  EXPECT_EQ(get_sync_pair(**core().store(), uuid(first))->account_id, std::nullopt);
  auto two = get_sync_pair(**core().store(), uuid(second));
  EXPECT_EQ(two->account_id, std::nullopt);
  EXPECT_EQ(two->name, "Two");
  EXPECT_EQ(get_sync_pair(**core().store(), uuid(third))->account_id, uuid(other));
  auto damaged = (**core().store()).with_connection([](sql::Connection& db) {
    return sql::query_first(db, "SELECT data FROM sync_pairs WHERE id='x'", sql::first_text);
  });
  ASSERT_TRUE(damaged && *damaged);
  EXPECT_EQ(**damaged, "not json");
  EXPECT_EQ(failure(R"({"cmd":"saveSyncPair","pair":)" + pair_json({.account = gone}) + "}"),
            error_reply("invalidInput", "the account no longer exists; choose another"));
}

}  // namespace
}  // namespace qor::engine_test
