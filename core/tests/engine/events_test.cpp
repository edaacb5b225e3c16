#include <gtest/gtest.h>

#include "qor/activity/activity.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/events/event_id.hpp"
#include "qor/fleet/fleet_records.hpp"
#include "qor/prompts/prompts.hpp"
#include "qor/session/clips.hpp"
#include "qor/session/session_info.hpp"
#include "qor/settings/app_settings.hpp"
#include "qor/updates/update_records.hpp"
#include "qor/vault/vault_state.hpp"

namespace qor {
namespace {

const Uuid kId = *Uuid::parse("6f1c2a3e-4b5d-4e6f-8a7b-9c0d1e2f3a4b");

TEST(EventJson, IsTheNameAndThePayloadIfAny) {
  ActivityEntry entry;
  entry.id = 7;
  entry.at = 1700000000000;
  entry.kind = ActivityKind::BackupCreated;
  entry.summary = "Automatic backup written to /b/x.qorbak";
  entry.detail = R"({"path":"/b/x.qorbak","removed":0})";

  struct Case {
    Event event;
    std::string json;
  };
  const Case cases[] = {
      {Event(EventKind::TreeChanged), R"({"event":"treeChanged"})"},
      {Event(EventKind::ActivityCleared), R"({"event":"activityCleared"})"},
      {Event(EventKind::VaultChanged, VaultStatus::locked(true)),
       R"({"event":"vaultChanged","data":{"state":"locked","passwordRequired":true}})"},
      {Event(EventKind::VaultChanged, VaultStatus::uninitialized()),
       R"({"event":"vaultChanged","data":{"state":"uninitialized"}})"},
      {Event(EventKind::PromptAnswered, EventId{kId}),
       R"({"event":"promptAnswered","data":{"id":"6f1c2a3e-4b5d-4e6f-8a7b-9c0d1e2f3a4b"}})"},
      {Event(EventKind::ClipsChanged, ClipsChanged{}), R"({"event":"clipsChanged","data":{"hostId":null}})"},
      {Event(EventKind::FleetRunsRemoved, FleetRunsRemoved{}), R"({"event":"fleetRunsRemoved","data":{"ids":[]}})"},
      {Event(EventKind::SudoPrompt, SudoPromptChanged{kId, true}),
       R"({"event":"sudoPrompt","data":{"sessionId":"6f1c2a3e-4b5d-4e6f-8a7b-9c0d1e2f3a4b","offered":true}})"},
      {Event(EventKind::UpdatesNotice, UpdatesNoticeData{std::nullopt, "done", false}),
       R"({"event":"updatesNotice","data":{"hostId":null,"message":"done","failed":false}})"},
      // The detail travels as a string holding the object's compact text.
      {Event(EventKind::ActivityAdded, ActivityAdded{entry}),
       R"({"event":"activityAdded","data":{"entry":{"id":7,"at":1700000000000,"kind":"backupCreated","hostId":null,)"
       R"("hostName":null,"account":null,"summary":"Automatic backup written to /b/x.qorbak",)"
       R"("detail":"{\"path\":\"/b/x.qorbak\",\"removed\":0}"}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(event_json(c.event), c.json);

  EXPECT_EQ(event_json(Event(EventKind::ForwardAutoStartFailed)), R"({"event":"forwardAutoStartFailed"})");
  const std::string settings = event_json(Event(EventKind::SettingsChanged, AppSettings{}));
  EXPECT_EQ(settings.rfind(R"({"event":"settingsChanged","data":{"autoLockMinutes":15,)", 0), 0u) << settings;
}

TEST(EventJson, PromptsCarryTheirRequest) {
  FileConflictPrompt conflict;
  conflict.transfer_id = kId;
  conflict.target = "/srv/a.txt";
  conflict.source_size = 12;
  conflict.source_modified = 1700000000;
  const PromptRequest request{kId, std::nullopt, std::string("main"), PromptKind{conflict}};
  EXPECT_EQ(
      event_json(Event(EventKind::Prompt, request)),
      R"({"event":"prompt","data":{"id":"6f1c2a3e-4b5d-4e6f-8a7b-9c0d1e2f3a4b","sessionId":null,"origin":"main",)"
      R"("kind":{"kind":"fileConflict","transferId":"6f1c2a3e-4b5d-4e6f-8a7b-9c0d1e2f3a4b","target":"/srv/a.txt",)"
      R"("sourceSize":12,"sourceModified":1700000000,"targetSize":null,"targetModified":null}}})");

  KeyboardInteractivePrompt ki{"root", "web1", "", "Verify", {{"Code: ", false}}};
  EXPECT_EQ(
      json::to_json(PendingPrompt{PromptRequest{kId, kId, std::nullopt, PromptKind{ki}}, 5}),
      R"({"request":{"id":"6f1c2a3e-4b5d-4e6f-8a7b-9c0d1e2f3a4b","sessionId":"6f1c2a3e-4b5d-4e6f-8a7b-9c0d1e2f3a4b",)"
      R"("origin":null,"kind":{"kind":"keyboardInteractive","username":"root","host":"web1","name":"",)"
      R"("instructions":"Verify","prompts":[{"prompt":"Code: ","echo":false}]}},"raisedAt":5})");

  // Read back the way a request carries it: the tag inside the kind object.
  auto read = json::from_text<PromptKind>(
      R"({"kind":"hostKeyUnknown","host":"h","port":22,"keyType":"ssh-ed25519","fingerprint":"SHA256:x"})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(std::get<HostKeyUnknownPrompt>(read->kind).port, 22);
}

TEST(EventJson, InEngineSubscribersReadTheTypedPayload) {
  const Event event(EventKind::VaultChanged, VaultStatus::unlocked(false));
  ASSERT_NE(event.data<VaultStatus>(), nullptr);
  EXPECT_TRUE(event.data<VaultStatus>()->is_unlocked());
  EXPECT_EQ(event.data<EventId>(), nullptr);
  EXPECT_EQ(Event(EventKind::TreeChanged).data<VaultStatus>(), nullptr);
}

TEST(EventBus, PublishingWithoutSubscribersDropsTheEvent) {
  EventBus bus;
  EXPECT_EQ(bus.subscriber_count(), 0u);
  bus.publish(Event(EventKind::TreeChanged));
  auto receiver = bus.subscribe();
  EXPECT_EQ(receiver.try_recv().error(), BroadcastError::empty());
  bus.publish(Event(EventKind::AccountsChanged));
  auto next = receiver.try_recv();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->kind(), EventKind::AccountsChanged);
}

TEST(EventBus, ASlowSubscriberLearnsOnceHowManyItLost) {
  EventBus bus;
  auto slow = bus.subscribe();
  auto other = bus.subscribe();
  for (std::uint64_t i = 0; i < 1030; ++i) {
    bus.publish(Event(EventKind::Prompt,
                      PromptRequest{Uuid(Uuid::Bytes{static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}),
                                    std::nullopt, std::nullopt, PromptKind{}}));
  }
  auto lagged = slow.try_recv();
  ASSERT_FALSE(lagged);
  EXPECT_EQ(lagged.error(), BroadcastError::lagged(6));
  auto seventh = slow.try_recv();
  ASSERT_TRUE(seventh);
  EXPECT_EQ(seventh->data<PromptRequest>()->id.bytes()[1], 6) << "the 7th event comes next";

  // The other subscriber sees the same events in the same order.
  ASSERT_EQ(other.try_recv().error(), BroadcastError::lagged(6));
  for (int i = 6; i < 1030; ++i) {
    auto mine = other.try_recv();
    ASSERT_TRUE(mine);
    const auto& bytes = mine->data<PromptRequest>()->id.bytes();
    ASSERT_EQ(bytes[0] * 256 + bytes[1], i);
  }
  EXPECT_EQ(other.try_recv().error(), BroadcastError::empty());
}

}  // namespace
}  // namespace qor
