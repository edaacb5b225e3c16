#pragma once

// The events the engine tells the interface about. An event has a kind and,
// for most kinds, one payload; its JSON form is {"event": name} or
// {"event": name, "data": payload}, written compactly. The payload is kept
// type-erased, so a subsystem publishes its own records without this header
// knowing them: `Event(EventKind::SessionChanged, SessionChanged{info})`,
// where the payload type has a JSON writer (a declared record whose codec is
// instantiated in its .cpp). Events are immutable and cheap to copy: every
// subscriber of the bus gets its own copy of the handle.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "qor/activity/activity.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

enum class EventKind : std::uint8_t {
  VaultChanged,
  TreeChanged,
  AccountsChanged,
  ActivityAdded,
  ActivityCleared,
  CredentialsChanged,
  KeyDeploymentsChanged,
  KeyOperationProgress,
  AdminSetupProgress,
  SudoPrompt,
  ProfilesChanged,
  KnownHostsChanged,
  SettingsChanged,
  SessionChanged,
  SessionRemoved,
  Prompt,
  PromptCancelled,
  SftpChanged,
  SftpRemoved,
  TransferChanged,
  TransferRemoved,
  RemoteEditSaved,
  ForwardsChanged,
  ActiveForwardChanged,
  ActiveForwardRemoved,
  HighlightSetsChanged,
  MetricsUpdated,
  MetricsAlert,
  DashboardsChanged,
  ClipsChanged,
  SyncPairsChanged,
  SyncStatusChanged,
  SyncNotice,
  BackupStatusChanged,
  DiscoveryProgress,
  HealthUpdated,
  FleetRunChanged,
  FleetHostChanged,
  FleetRunsRemoved,
  HostUpdatesChanged,
  UpdateSettingsChanged,
  UpdatesNotice,
  WorkspacesChanged,
  SessionLoggingChanged,
  PromptAnswered,
  ForwardAutoStartFailed,
  TransfersChanged,
};

constexpr auto json_enum_names(EventKind) {
  return std::array<std::string_view, 47>{
      "vaultChanged",
      "treeChanged",
      "accountsChanged",
      "activityAdded",
      "activityCleared",
      "credentialsChanged",
      "keyDeploymentsChanged",
      "keyOperationProgress",
      "adminSetupProgress",
      "sudoPrompt",
      "profilesChanged",
      "knownHostsChanged",
      "settingsChanged",
      "sessionChanged",
      "sessionRemoved",
      "prompt",
      "promptCancelled",
      "sftpChanged",
      "sftpRemoved",
      "transferChanged",
      "transferRemoved",
      "remoteEditSaved",
      "forwardsChanged",
      "activeForwardChanged",
      "activeForwardRemoved",
      "highlightSetsChanged",
      "metricsUpdated",
      "metricsAlert",
      "dashboardsChanged",
      "clipsChanged",
      "syncPairsChanged",
      "syncStatusChanged",
      "syncNotice",
      "backupStatusChanged",
      "discoveryProgress",
      "healthUpdated",
      "fleetRunChanged",
      "fleetHostChanged",
      "fleetRunsRemoved",
      "hostUpdatesChanged",
      "updateSettingsChanged",
      "updatesNotice",
      "workspacesChanged",
      "sessionLoggingChanged",
      "promptAnswered",
      "forwardAutoStartFailed",
      "transfersChanged",
  };
}

std::string_view event_name(EventKind kind) noexcept;

class Event {
 public:
  // An event without payload: written without a "data" key.
  explicit Event(EventKind kind) noexcept : kind_(kind) {}

  // An event carrying `data`, written as the event's "data".
  template <class T>
  Event(EventKind kind, T data) : kind_(kind), data_(std::make_shared<const Holder<T>>(std::move(data))) {}

  EventKind kind() const noexcept { return kind_; }
  std::string_view name() const noexcept { return event_name(kind_); }
  bool has_data() const noexcept { return data_ != nullptr; }

  // The payload when it is a T; null otherwise. For subscribers inside the
  // engine that act on an event's content.
  template <class T>
  const T* data() const noexcept {
    if (!data_ || data_->type() != typeid(T)) return nullptr;
    return &static_cast<const Holder<T>&>(*data_).value;
  }

  void write(json::Writer& out) const;

 private:
  struct Payload {
    virtual ~Payload() = default;
    virtual const std::type_info& type() const noexcept = 0;
    virtual void write(json::Writer& out) const = 0;
  };
  template <class T>
  struct Holder final : Payload {
    explicit Holder(T v) : value(std::move(v)) {}
    const std::type_info& type() const noexcept override { return typeid(T); }
    void write(json::Writer& out) const override { json::write(out, value); }
    T value;
  };

  EventKind kind_;
  std::shared_ptr<const Payload> data_;
};

// The event as the interface receives it, compact.
std::string event_json(const Event& event);

// --- Payloads that are small objects of their own ----------------------------

// {"id": ...}: promptCancelled, promptAnswered, sessionRemoved, sftpRemoved,
// transferRemoved, activeForwardRemoved.
struct EventId {
  Uuid id;
  friend bool operator==(const EventId&, const EventId&) = default;
  static constexpr auto json_fields() { return json::record("EventId", json::field("id", &EventId::id)); }
};

struct ActivityAdded {
  ActivityEntry entry;
  friend bool operator==(const ActivityAdded&, const ActivityAdded&) = default;
  static constexpr auto json_fields() {
    return json::record("ActivityAdded", json::field("entry", &ActivityAdded::entry));
  }
};

struct SudoPromptChanged {
  Uuid session_id;
  bool offered = false;
  friend bool operator==(const SudoPromptChanged&, const SudoPromptChanged&) = default;
  static constexpr auto json_fields() {
    return json::record("SudoPromptChanged", json::field("sessionId", &SudoPromptChanged::session_id),
                        json::field("offered", &SudoPromptChanged::offered));
  }
};

// The host whose clips changed; none for the clips of no particular host.
struct ClipsChanged {
  std::optional<Uuid> host_id;
  friend bool operator==(const ClipsChanged&, const ClipsChanged&) = default;
  static constexpr auto json_fields() {
    return json::record("ClipsChanged", json::field("hostId", &ClipsChanged::host_id));
  }
};

struct SyncNoticeData {
  Uuid pair_id;
  std::string pair_name;
  std::string message;
  friend bool operator==(const SyncNoticeData&, const SyncNoticeData&) = default;
  static constexpr auto json_fields() {
    return json::record("SyncNotice", json::field("pairId", &SyncNoticeData::pair_id),
                        json::field("pairName", &SyncNoticeData::pair_name),
                        json::field("message", &SyncNoticeData::message));
  }
};

struct FleetRunsRemoved {
  std::vector<Uuid> ids;
  friend bool operator==(const FleetRunsRemoved&, const FleetRunsRemoved&) = default;
  static constexpr auto json_fields() {
    return json::record("FleetRunsRemoved", json::field("ids", &FleetRunsRemoved::ids));
  }
};

struct UpdatesNoticeData {
  std::optional<Uuid> host_id;
  std::string message;
  bool failed = false;
  friend bool operator==(const UpdatesNoticeData&, const UpdatesNoticeData&) = default;
  static constexpr auto json_fields() {
    return json::record("UpdatesNotice", json::field("hostId", &UpdatesNoticeData::host_id),
                        json::field("message", &UpdatesNoticeData::message),
                        json::field("failed", &UpdatesNoticeData::failed));
  }
};

struct ForwardAutoStartFailedData {
  Uuid forward_id;
  Uuid host_id;
  std::string name;
  std::string message;
  friend bool operator==(const ForwardAutoStartFailedData&, const ForwardAutoStartFailedData&) = default;
  static constexpr auto json_fields() {
    using F = ForwardAutoStartFailedData;
    return json::record("ForwardAutoStartFailed", json::field("forwardId", &F::forward_id),
                        json::field("hostId", &F::host_id), json::field("name", &F::name),
                        json::field("message", &F::message));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::EventKind>;
extern template struct qor::json::Codec<qor::EventId>;
extern template struct qor::json::Codec<qor::ActivityAdded>;
extern template struct qor::json::Codec<qor::SudoPromptChanged>;
extern template struct qor::json::Codec<qor::ClipsChanged>;
extern template struct qor::json::Codec<qor::SyncNoticeData>;
extern template struct qor::json::Codec<qor::FleetRunsRemoved>;
extern template struct qor::json::Codec<qor::UpdatesNoticeData>;
extern template struct qor::json::Codec<qor::ForwardAutoStartFailedData>;
