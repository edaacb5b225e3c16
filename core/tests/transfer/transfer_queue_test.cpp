// The transfer queue on its own: which names may be joined onto a
// destination, how many jobs one scheduler pass starts, one job per
// destination at a time, and what each control does in each state.
// The jobs' tasks go to an executor nobody runs, so a started job stays
// running for the test to look at.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <fstream>

#include "qor/events/event_bus.hpp"
#include "qor/events/events.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/transfer/transfer_manager.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_ports.hpp"

namespace qor {
namespace {

TEST(TransferNames, OnlyPlainNamesAreJoinedOntoADestination) {
  struct Case {
    std::string name;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"report.pdf", true},     {".hidden", true},           {"..dots", true},  {"a b", true},
      {"", false},              {".", false},                {"..", false},     {"../escape", false},
      {"sub/inner", false},     {"/etc/passwd", false},      {"trailing/", false},
      {std::string("nul\0in", 6), false},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_entry_name(c.name), c.safe) << '"' << c.name << '"';
}

// The small files in flight are as many as the fewer of half the server's
// handles and half the descriptors this process has beyond those it keeps
// for the rest, never more than the most memory allows, and a server that
// does not say its limit gets the number any server takes.
TEST(FilesInFlight, TheServersHandlesAndOurDescriptorsBoundTheWindow) {
  struct Case {
    std::optional<std::uint64_t> handles;
    std::uint64_t descriptors;
    std::size_t window;
  };
  const Case cases[] = {
      // OpenSSH's sftp-server under a desktop's usual limits on both sides.
      {1019, 1024, 384},
      // Both generous: the memory's bound.
      {19995, 20000, kMostFilesInFlight},
      {std::uint64_t{1} << 40, std::uint64_t{1} << 40, kMostFilesInFlight},
      // The server's handles bound it.
      {1019, 524288, 509},
      {8, 524288, 4},
      {1, 524288, 0},
      // This process's descriptors bound it.
      {19995, 1024, 384},
      {19995, 300, 22},
      {19995, kDescriptorsKept, 0},
      {19995, 33, 0},
      // A server that says nothing (Dropbear's).
      {std::nullopt, 524288, kFilesInFlightUnsaid},
      {std::nullopt, 400, 72},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files_in_flight(c.handles, c.descriptors), c.window)
        << (c.handles ? std::to_string(*c.handles) : "unsaid") << " handles, " << c.descriptors << " descriptors";
  }
}

class TransferQueueTest : public ::testing::Test {
 protected:
  TransferQueueTest() {
    clock_ = std::make_shared<ManualClock>();
    blocking_ = std::make_shared<BlockingPool>();
    queue_ = make_queue();
  }

  // With `local_side`, this computer's side opens, enough to queue a local
  // folder; without it no side does, so a started job runs no further.
  std::shared_ptr<TransferManager> make_queue(bool local_side = false) {
    auto ports = std::make_shared<test::QueuePorts>(events_, PromptRegistry::create(events_, clock_, true));
    ports->on_settings = [this] {
      AppSettings settings;
      settings.transfer_parallel = parallel_;
      return settings;
    };
    ports->on_label = [](const FsEndpoint& side) { return side.is_local() ? "This computer" : "box"; };
    if (local_side) {
      ports->on_open = [](FsEndpoint side) -> asio::awaitable<FsResult<ResolvedEndpoint>> {
        if (!side.is_local()) co_return tl::unexpected(CoreError::not_found("no session in these tests"));
        co_return ResolvedEndpoint{};
      };
    }
    ports->on_executor = [this]() -> std::optional<asio::any_io_executor> { return idle_.get_executor(); };
    return test::make_queue(std::move(ports), clock_, blocking_);
  }

  TransferInfo add(const std::string& path, const std::string& to_dir = "/dest") {
    const TransferRequest item{FsEndpoint::local(), path, FsEndpoint::sftp(host_), to_dir, false};
    auto info = queue_->add_job(item, path, to_dir, 10, batch_, TransferOptions{});
    EXPECT_TRUE(info) << (info ? "" : info.error().message());
    return info ? *info : TransferInfo{};
  }

  std::string state_of(const Uuid& id) {
    auto job = queue_->find(id);
    if (!job) return "missing";
    const TransferInfo info = (*job)->snapshot();
    static const char* names[] = {"queued", "running", "paused", "done", "skipped", "cancelled", "failed"};
    return names[info.state.state.index()];
  }

  // Lets the queue's coalesced publication run: what is marked goes out,
  // and the period after it passes.
  void publish_marked() {
    idle_.restart();
    idle_.poll();
    clock_->advance(std::chrono::milliseconds(100));
    idle_.restart();
    idle_.poll();
  }

  // Queues `items` as `transferEnqueue` does, its disk work on the pool.
  std::vector<TransferInfo> enqueue(std::vector<TransferRequest> items) {
    auto future = asio::co_spawn(idle_, queue_->enqueue(std::move(items), std::nullopt), asio::use_future);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      idle_.restart();
      idle_.run_one_for(std::chrono::milliseconds(10));
    }
    auto created = future.get();
    EXPECT_TRUE(created) << (created ? "" : created.error().message());
    return created ? *created : std::vector<TransferInfo>{};
  }

  std::vector<std::string> published(EventBus::Receiver& receiver) {
    publish_marked();
    std::vector<std::string> out;
    while (auto event = receiver.try_recv()) out.push_back(event_json(*event));
    return out;
  }

  std::size_t running() {
    std::size_t n = 0;
    for (const auto& info : queue_->list()) n += info.state.is<TransferRunning>() ? 1 : 0;
    return n;
  }

  AppSettings settings() const {
    AppSettings s;
    s.transfer_parallel = parallel_;
    return s;
  }

  EventBus events_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<BlockingPool> blocking_;
  asio::io_context idle_;
  std::shared_ptr<TransferManager> queue_;
  std::uint32_t parallel_ = 3;
  Uuid host_ = Uuid::v4();
  Uuid batch_ = Uuid::v4();
};

TEST_F(TransferQueueTest, APassStartsQueuedJobsInOrderUpToTheLimit) {
  struct Case {
    std::uint32_t setting;
    std::size_t runs;
  };
  for (const Case c : {Case{0, 1}, Case{3, 3}, Case{40, 16}}) {
    SCOPED_TRACE(c.setting);
    queue_ = make_queue();
    parallel_ = c.setting;
    std::vector<TransferInfo> jobs;
    for (int i = 0; i < 20; ++i) jobs.push_back(add("/src/f" + std::to_string(c.setting) + "-" + std::to_string(i)));
    EXPECT_EQ(queue_->start_due_jobs(settings()), c.runs);
    EXPECT_EQ(running(), c.runs);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(state_of(jobs[i].id), i < c.runs ? "running" : "queued") << i;
    }
    // A second pass starts nothing more while the slots are full.
    EXPECT_EQ(queue_->start_due_jobs(settings()), 0u);
  }
}

TEST_F(TransferQueueTest, ASecondJobOntoTheSameFileWaitsForTheFirst) {
  const TransferInfo first = add("/a/same.bin");
  const TransferInfo second = add("/b/same.bin");
  const TransferInfo other = add("/a/other.bin");
  ASSERT_EQ(first.to_path, second.to_path);
  EXPECT_EQ(queue_->start_due_jobs(settings()), 2u);
  EXPECT_EQ(state_of(first.id), "running");
  EXPECT_EQ(state_of(second.id), "queued");
  EXPECT_EQ(state_of(other.id), "running");
}

TEST_F(TransferQueueTest, AJobOntoItsOwnSourceIsRefused) {
  const TransferRequest item{FsEndpoint::local(), "/data/x", FsEndpoint::local(), "/data", false};
  auto refused = queue_->add_job(item, "/data/x", "/data", 1, batch_, TransferOptions{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "/data/x cannot be copied onto itself");
  EXPECT_TRUE(queue_->list().empty());
}

TEST_F(TransferQueueTest, ControlsActOnlyOnTheStatesTheyName) {
  struct Case {
    std::string from;
    std::string op;
    std::string to;
  };
  const std::vector<Case> cases = {
      {"queued", "pause", "paused"},      {"paused", "resume", "queued"},     {"queued", "resume", "queued"},
      {"queued", "cancel", "cancelled"},  {"paused", "cancel", "cancelled"},  {"failed", "cancel", "cancelled"},
      {"done", "cancel", "done"},         {"skipped", "cancel", "skipped"},   {"failed", "retry", "queued"},
      {"cancelled", "retry", "queued"},   {"queued", "retry", "queued"},      {"done", "retry", "done"},
      {"done", "pause", "done"},          {"paused", "retry", "paused"},
  };
  const std::map<std::string, TransferState> states = {
      {"queued", {TransferQueued{}}}, {"paused", {TransferPaused{}}},       {"done", {TransferDone{}}},
      {"skipped", {TransferSkipped{}}}, {"failed", {TransferFailed{"x"}}}, {"cancelled", {TransferCancelled{}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " " + c.op);
    const TransferInfo info = add("/src/" + c.from + c.op);
    queue_->set_state(*queue_->find(info.id), states.at(c.from));
    publish_marked();
    auto receiver = events_.subscribe();
    tl::expected<void, CoreError> done;
    if (c.op == "pause") done = queue_->pause(info.id);
    if (c.op == "resume") done = queue_->resume(info.id);
    if (c.op == "cancel") done = queue_->cancel(info.id);
    if (c.op == "retry") done = queue_->retry(info.id);
    EXPECT_TRUE(done);
    EXPECT_EQ(state_of(info.id), c.to);
    // An event exactly when something changed.
    EXPECT_EQ(published(receiver).size(), c.from != c.to ? 1u : 0u);
  }
}

TEST_F(TransferQueueTest, PauseThenCancelOfARunningJobAsksTheWorkerToCancel) {
  const TransferInfo info = add("/src/running");
  queue_->start_due_jobs(settings());
  auto job = *queue_->find(info.id);
  EXPECT_TRUE(queue_->pause(info.id));
  EXPECT_EQ(job->control.load(), static_cast<std::uint8_t>(TransferControl::Pause));
  EXPECT_TRUE(queue_->cancel(info.id));
  EXPECT_EQ(job->control.load(), static_cast<std::uint8_t>(TransferControl::Cancel));
  EXPECT_EQ(state_of(info.id), "running");
}

TEST_F(TransferQueueTest, ChangesArePublishedAtMostOnceAPeriodEachJobInItsLatestState) {
  std::vector<TransferInfo> jobs;
  for (int i = 0; i < 2000; ++i) jobs.push_back(add("/src/many-" + std::to_string(i)));
  auto receiver = events_.subscribe();
  // Every job runs and ends within one period: one event, each job once,
  // in the order they were first marked, as it stands now.
  EXPECT_EQ(queue_->start_due_jobs(settings()), 3u);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto job = *queue_->find(jobs[i].id);
    queue_->set_state(job, {TransferRunning{}});
    queue_->set_state(job, {i % 2 == 0 ? TransferState{TransferDone{}} : TransferState{TransferSkipped{}}});
  }
  idle_.restart();
  idle_.poll();
  std::vector<Event> events;
  while (auto event = receiver.try_recv()) events.push_back(*event);
  ASSERT_EQ(events.size(), 1u);
  const auto* changed = events[0].data<TransfersChanged>();
  ASSERT_NE(changed, nullptr);
  ASSERT_EQ(changed->transfers.size(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(changed->transfers[i].id, jobs[i].id);
    EXPECT_EQ(changed->transfers[i].state.is<TransferDone>(), i % 2 == 0);
  }
  // A change within the period waits for its end, then goes out alone.
  queue_->set_state(*queue_->find(jobs[0].id), {TransferQueued{}});
  idle_.restart();
  idle_.poll();
  EXPECT_FALSE(receiver.try_recv());
  clock_->advance(std::chrono::milliseconds(99));
  idle_.restart();
  idle_.poll();
  EXPECT_FALSE(receiver.try_recv());
  clock_->advance(std::chrono::milliseconds(1));
  idle_.restart();
  idle_.poll();
  auto later = receiver.try_recv();
  ASSERT_TRUE(later);
  ASSERT_EQ(later->data<TransfersChanged>()->transfers.size(), 1u);
  EXPECT_TRUE(later->data<TransfersChanged>()->transfers[0].state.is<TransferQueued>());
}

// The change that settles a folder copy's last file goes out at once, with
// the copy's end, instead of a period later; changes before it are still
// gathered for the period's end, and the publication that was waiting for
// it finds nothing left.
TEST_F(TransferQueueTest, AFolderCopysEndGoesOutAtOnceWhileOtherChangesWaitForThePeriod) {
  queue_ = make_queue(true);
  auto scratch = test::TempDir::create("qor-queue-end");
  ASSERT_TRUE(scratch) << scratch.error();
  std::filesystem::create_directories(scratch->path() / "src" / "photos");
  std::filesystem::create_directories(scratch->path() / "dest");
  for (const char* name : {"a", "b", "c"}) std::ofstream(scratch->path() / "src" / "photos" / name) << name;
  const std::vector<TransferInfo> jobs = enqueue({TransferRequest{FsEndpoint::local(),
                                                                  (scratch->path() / "src" / "photos").string(),
                                                                  FsEndpoint::local(),
                                                                  (scratch->path() / "dest").string(), false}});
  ASSERT_EQ(jobs.size(), 3u);
  ASSERT_TRUE(jobs[0].group);
  const Uuid group = *jobs[0].group;
  // The queueing's publications, then a quiet spell.
  publish_marked();
  publish_marked();
  auto receiver = events_.subscribe();
  const auto poll = [&] {
    idle_.restart();
    idle_.poll();
    std::vector<TransfersChanged> out;
    while (auto event = receiver.try_recv()) out.push_back(*event->data<TransfersChanged>());
    return out;
  };
  // After a quiet spell the first change goes out at once; the period
  // starts there.
  queue_->set_state(*queue_->find(jobs[0].id), {TransferRunning{}});
  ASSERT_EQ(poll().size(), 1u);
  for (std::size_t i = 0; i < 2; ++i) {
    queue_->set_state(*queue_->find(jobs[i].id), {TransferRunning{}});
    queue_->set_state(*queue_->find(jobs[i].id), {TransferDone{}});
  }
  queue_->set_state(*queue_->find(jobs[2].id), {TransferRunning{}});
  clock_->advance(std::chrono::milliseconds(50));
  EXPECT_TRUE(poll().empty());
  queue_->set_state(*queue_->find(jobs[2].id), {TransferFailed{"refused"}});
  const auto ended = poll();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].ended_groups, std::vector<Uuid>{group});
  ASSERT_EQ(ended[0].groups.size(), 1u);
  EXPECT_TRUE(ended[0].groups[0].ended);
  EXPECT_EQ(ended[0].groups[0].done, 2u);
  EXPECT_EQ(ended[0].groups[0].failed, 1u);
  ASSERT_EQ(ended[0].transfers.size(), 3u);
  for (const TransferInfo& t : ended[0].transfers) EXPECT_FALSE(t.state.is<TransferRunning>()) << t.name;
  clock_->advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(poll().empty());
}

// However many change at once, one publication carries at most 2,000: the
// rest follow a period apart, in the order they were marked, each in its
// state at the time it goes out.
TEST_F(TransferQueueTest, AFolderChangingAtOnceGoesOutOverSeveralPeriodsAndNothingIsLost) {
  std::vector<TransferInfo> jobs;
  for (int i = 0; i < 5000; ++i) jobs.push_back(add("/src/burst-" + std::to_string(i)));
  auto receiver = events_.subscribe();
  idle_.restart();
  idle_.poll();
  std::vector<TransfersChanged> events;
  const auto take = [&] {
    while (auto event = receiver.try_recv()) events.push_back(*event->data<TransfersChanged>());
  };
  take();
  ASSERT_EQ(events.size(), 1u);
  // Changed while waiting: the later record shows the later state.
  queue_->set_state(*queue_->find(jobs[4999].id), {TransferCancelled{}});
  for (int period = 0; period < 3; ++period) {
    clock_->advance(std::chrono::milliseconds(100));
    idle_.restart();
    idle_.poll();
  }
  take();
  ASSERT_EQ(events.size(), 3u);
  std::vector<Uuid> order;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].transfers.size(), i < 2 ? 2000u : 1000u);
    if (i > 0) { EXPECT_EQ(events[i].seq, events[i - 1].seq + 1); }
    for (const TransferInfo& t : events[i].transfers) order.push_back(t.id);
  }
  ASSERT_EQ(order.size(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(order[i], jobs[i].id) << i;
  EXPECT_TRUE(events[2].transfers.back().state.is<TransferCancelled>());
}

// A transfer cleared before its change went out is not brought back by it.
TEST_F(TransferQueueTest, AClearedTransfersPendingChangeIsLeftOut) {
  const TransferInfo first = add("/src/first");
  const TransferInfo second = add("/src/second");
  publish_marked();
  auto receiver = events_.subscribe();
  queue_->set_state(*queue_->find(first.id), {TransferDone{}});
  queue_->set_state(*queue_->find(second.id), {TransferFailed{"broken"}});
  queue_->clear_finished();
  publish_marked();
  auto event = receiver.try_recv();
  ASSERT_TRUE(event);
  const auto* changed = event->data<TransfersChanged>();
  ASSERT_EQ(changed->transfers.size(), 1u);
  EXPECT_EQ(changed->transfers[0].id, second.id);
  EXPECT_EQ(changed->removed, std::vector<Uuid>{first.id});
}

// A page that re-reads the list keeps a record only over an older one: the
// list carries the number of the last publication, and every publication
// after it a higher one, one up each time.
TEST_F(TransferQueueTest, EveryPublicationIsNumberedAndAListCarriesTheLatestNumber) {
  auto receiver = events_.subscribe();
  const TransferInfo info = add("/src/numbered");
  const auto next = [&] {
    publish_marked();
    auto event = receiver.try_recv();
    EXPECT_TRUE(event);
    EXPECT_FALSE(receiver.try_recv());
    return event ? *event->data<TransfersChanged>() : TransfersChanged{};
  };
  const TransfersChanged first = next();
  ASSERT_EQ(first.transfers.size(), 1u);
  EXPECT_EQ(first.transfers[0].revision, first.seq);
  auto job = *queue_->find(info.id);
  queue_->set_state(job, {TransferRunning{}});
  const TransfersChanged second = next();
  EXPECT_EQ(second.seq, first.seq + 1);
  ASSERT_EQ(second.transfers.size(), 1u);
  EXPECT_EQ(second.transfers[0].revision, second.seq);
  // Changed since that publication: the list shows the new state under the
  // old number, and the publication still due goes out under a higher one.
  queue_->set_state(job, {TransferDone{}});
  const auto listed = queue_->list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].state.is<TransferDone>());
  EXPECT_EQ(listed[0].revision, second.seq);
  const TransfersChanged third = next();
  EXPECT_EQ(third.seq, second.seq + 1);
  ASSERT_EQ(third.transfers.size(), 1u);
  EXPECT_TRUE(third.transfers[0].state.is<TransferDone>());
  EXPECT_GT(third.transfers[0].revision, listed[0].revision);
  // Nothing changed: nothing goes out and no number is used.
  publish_marked();
  EXPECT_FALSE(receiver.try_recv());
  queue_->set_state(job, {TransferQueued{}});
  EXPECT_EQ(next().seq, third.seq + 1);
}

TEST_F(TransferQueueTest, ABatchIdActsOnEveryTransferOfTheBatchAndNoOther) {
  const TransferInfo first = add("/src/one");
  const TransferInfo second = add("/src/two");
  const Uuid mine = batch_;
  batch_ = Uuid::v4();
  const TransferInfo other = add("/src/three");
  queue_->set_state(*queue_->find(second.id), {TransferFailed{"x"}});
  EXPECT_TRUE(queue_->pause(mine));
  EXPECT_EQ(state_of(first.id), "paused");
  EXPECT_EQ(state_of(second.id), "failed");
  EXPECT_TRUE(queue_->cancel(mine));
  EXPECT_EQ(state_of(first.id), "cancelled");
  EXPECT_EQ(state_of(second.id), "cancelled");
  EXPECT_EQ(state_of(other.id), "queued");
  EXPECT_TRUE(queue_->retry(mine));
  EXPECT_EQ(state_of(first.id), "queued");
  EXPECT_EQ(state_of(second.id), "queued");
  EXPECT_FALSE(queue_->cancel(Uuid::v4()));
}

TEST_F(TransferQueueTest, ClearingRemovesOnlyFinishedJobsAndKeepsTheOrder) {
  const TransferInfo done = add("/src/done");
  const TransferInfo failed = add("/src/failed");
  const TransferInfo queued = add("/src/queued");
  const TransferInfo cancelled = add("/src/cancelled");
  queue_->set_state(*queue_->find(done.id), {TransferDone{}});
  queue_->set_state(*queue_->find(failed.id), {TransferFailed{"broken"}});
  queue_->set_state(*queue_->find(cancelled.id), {TransferCancelled{}});
  publish_marked();
  auto receiver = events_.subscribe();
  queue_->clear_finished();
  const auto list = queue_->list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, failed.id);
  EXPECT_EQ(list[1].id, queued.id);
  // Both removals in one event.
  EXPECT_EQ(published(receiver), std::vector<std::string>{R"({"event":"transfersChanged","data":{"transfers":[],)"
                                                           R"("removed":[")" + done.id.to_string() + R"(",")" +
                                                           cancelled.id.to_string() +
                                                           R"("],"groups":[],"removedGroups":[],"endedGroups":[],)"
                                                           R"("seq":2}})"});
  auto missing = queue_->cancel(done.id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found: transfer " + done.id.to_string());
}

TEST_F(TransferQueueTest, TheRecordIsWrittenWithTheStateNestedAndEveryKeyInOrder) {
  const TransferInfo info = add("/src/report.pdf");
  auto job = *queue_->find(info.id);
  queue_->set_state(job, {TransferFailed{"connection error: reading /src/report.pdf: gone"}});
  const std::string text = json::to_json(job->snapshot());
  const std::string expected =
      R"({"id":")" + info.id.to_string() + R"(","batch":")" + batch_.to_string() +
      R"(","name":"report.pdf","from":{"kind":"local"},"fromPath":"/src/report.pdf","fromLabel":"This computer",)" +
      R"("to":{"kind":"sftp","id":")" + host_.to_string() + R"("},"toPath":"/dest/report.pdf","toLabel":"box",)" +
      R"("size":10,"transferred":0,"bytesPerSec":0,)" +
      R"("state":{"state":"failed","error":"connection error: reading /src/report.pdf: gone"},"resumable":false,"note":null,)" +
      R"("group":null,"revision":0})";
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace qor
