#pragma once

// The events the engine tells the interface about. An event has a kind and,
// for most kinds, one payload; its JSON form is {"event": name} or
// {"event": name, "data": payload}, written compactly. The payload is kept
// type-erased, so a subsystem publishes its own records without this header
// knowing them: `Event(EventKind::SessionChanged, SessionChanged{info})`,
// where the payload type has a JSON writer (a declared record whose codec is
// instantiated in its .cpp). Each payload is declared with its subsystem's
// records, so that a new record elsewhere recompiles only its own users.
// Events are immutable and cheap to copy: every subscriber of the bus gets
// its own copy of the handle.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "qor/json/codec.hpp"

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

}  // namespace qor

extern template struct qor::json::Codec<qor::EventKind>;
