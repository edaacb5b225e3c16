#include "shell/event_forwarder.hpp"

#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/notification_text.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/sync/sync_records.hpp"
#include "support/temp_dir.hpp"

namespace qor::desktop {
namespace {

using namespace std::chrono_literals;

TEST(NotificationTest, WhichEventsNotifyAndWithWhat) {
  struct Case {
    EventKind kind;
    std::string_view json;
    std::optional<Notification> expected;
  };
  const Case cases[] = {
      {EventKind::MetricsAlert,
       R"({"event":"metricsAlert","data":{"hostId":"x","hostName":"web-1","metric":"status","level":"critical",)"
       R"("message":"web-1 does not answer","notify":true,"atMs":1}})",
       Notification{"web-1 is down", "web-1 does not answer"}},
      {EventKind::MetricsAlert,
       R"({"event":"metricsAlert","data":{"hostName":"web-1","metric":"status","level":"ok","message":"back",)"
       R"("notify":true}})",
       Notification{"web-1 recovered", "back"}},
      {EventKind::MetricsAlert,
       R"({"event":"metricsAlert","data":{"hostName":"db","metric":"disk","level":"warning","message":"90%",)"
       R"("notify":true}})",
       Notification{"db needs attention", "90%"}},
      // The metric compares exactly.
      {EventKind::MetricsAlert,
       R"({"event":"metricsAlert","data":{"hostName":"db","metric":"Status","level":"critical","message":"m",)"
       R"("notify":true}})",
       Notification{"db needs attention", "m"}},
      {EventKind::MetricsAlert,
       R"({"event":"metricsAlert","data":{"hostName":"db","metric":"status","level":"critical","message":"m",)"
       R"("notify":false}})",
       std::nullopt},
      {EventKind::SyncNotice,
       R"({"event":"syncNotice","data":{"pairId":"p","pairName":"Photos","message":"3 files failed"}})",
       Notification{"Sync: Photos", "3 files failed"}},
      {EventKind::SyncNotice, R"({"event":"syncNotice","data":{"pairId":"p","pairName":"Docs","message":""}})",
       Notification{"Sync: Docs", ""}},
      {EventKind::TreeChanged, R"({"event":"treeChanged"})", std::nullopt},
      {EventKind::UpdatesNotice, R"({"event":"updatesNotice","data":{"hostId":null,"message":"m","failed":true}})",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_for(c.kind, c.json), c.expected) << c.json;
}

// Host text reaches a notification's body (a mount name in an alert, a
// file name in a sync notice); a server that reads the body as markup must
// get it escaped, or it shows a link or loads an image the host chose.
TEST(NotificationTest, TheBodyIsEscapedExactlyForServersThatReadMarkup) {
  const std::vector<std::string> markup{"actions", "body", "body-markup", "body-hyperlinks", "body-images"};
  const std::vector<std::string> plain{"actions", "body"};
  struct Case {
    std::string_view body;
    const std::vector<std::string>& caps;
    std::string_view sent;
  };
  const Case cases[] = {
      {R"(/mnt/<a href="https://x.example/">usb</a> is 95% full)", markup,
       "/mnt/&lt;a href=&quot;https://x.example/&quot;&gt;usb&lt;/a&gt; is 95% full"},
      {R"(<img src="file:///etc/passwd"> & 'b')", markup,
       "&lt;img src=&quot;file:///etc/passwd&quot;&gt; &amp; &apos;b&apos;"},
      {"3 files failed: rÃ©sumÃ©.txt", markup, "3 files failed: rÃ©sumÃ©.txt"},
      {"", markup, ""},
      // A server that shows the body as it is gets it as it is, not entities.
      {R"(<b>x</b> & y)", plain, R"(<b>x</b> & y)"},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_body_for(c.body, c.caps), c.sent) << c.body;
}

// What the forwarder handed on, in order: "n:<body>" for a notification,
// the event's JSON for an emitted event.
class RecordingOutlet final : public EventOutlet {
 public:
  void notify(Notification notification) override { add("n:" + notification.body); }
  void emit(std::string event_json) override { add(std::move(event_json)); }

  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return items_.size() >= count; });
    return items_;
  }

 private:
  void add(std::string item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> items_;
};

Event sync_notice(int n) { return Event(EventKind::SyncNotice, SyncNoticeData{Uuid{}, "pair", std::to_string(n)}); }

std::string sync_notice_json(int n) {
  return R"({"event":"syncNotice","data":{"pairId":"00000000-0000-0000-0000-000000000000","pairName":"pair",)"
         R"("message":")" +
         std::to_string(n) + "\"}}";
}

TEST(EventForwarderTest, NotifiesThenEmitsInBusOrder) {
  Runtime runtime(2);
  runtime.start();
  auto bus = std::make_unique<EventBus>();
  auto outlet = std::make_shared<RecordingOutlet>();
  auto done = runtime.spawn(core_event_forwarder(bus->subscribe(), outlet), asio::use_future);
  bus->publish(Event(EventKind::TreeChanged));
  bus->publish(sync_notice(1));
  bus->publish(Event(EventKind::AccountsChanged));
  EXPECT_EQ(outlet->wait_for(4), (std::vector<std::string>{R"({"event":"treeChanged"})", "n:1", sync_notice_json(1),
                                                           R"({"event":"accountsChanged"})"}));
  // The forwarder ends with the bus.
  bus.reset();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
}

TEST(EventForwarderTest, FallingBehindLosesTheOldestAndSaysHowMany) {
  auto logs = test::TempDir::create("qor-forwarder-log");
  ASSERT_TRUE(logs) << logs.error();
  install_logging(LogSetup{logs->path(), nullptr, nullptr});
  ASSERT_TRUE(installed_log_output() && installed_log_output()->to_file());

  Runtime runtime(2);
  runtime.start();
  EventBus bus;
  auto receiver = bus.subscribe();
  // More than the bus holds, before the forwarder reads anything.
  const int published = static_cast<int>(kEventBusCapacity) + 76;
  for (int i = 0; i < published; ++i) bus.publish(sync_notice(i));
  auto outlet = std::make_shared<RecordingOutlet>();
  runtime.spawn(core_event_forwarder(std::move(receiver), outlet));
  auto items = outlet->wait_for(2 * kEventBusCapacity + 1);
  ASSERT_EQ(items.size(), 2 * kEventBusCapacity + 1);
  // The window is told first that it missed some, so that it re-reads.
  EXPECT_EQ(items.front(), R"({"event":"eventsMissed","data":{"missed":76}})");
  EXPECT_EQ(items[1], "n:76");
  EXPECT_EQ(items[2], sync_notice_json(76));
  EXPECT_EQ(items.back(), sync_notice_json(published - 1));
  // And it goes on with what comes next.
  bus.publish(Event(EventKind::TreeChanged));
  EXPECT_EQ(outlet->wait_for(2 * kEventBusCapacity + 2).back(), R"({"event":"treeChanged"})");

  {
    flush_logging();
    const auto log = test::read_file(logs->path() / "qorvane.log").value_or("");
    EXPECT_NE(log.find(" WARN qor::desktop: event forwarder lagged by 76\n"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace qor::desktop
