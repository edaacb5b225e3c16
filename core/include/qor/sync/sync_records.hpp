#pragma once

// Folder sync's records: the saved pair (`SyncPair`, stored as its JSON
// text, read from requests and backups), and the views written for the
// page: a pair's live status, a plan held for review with its actions, the
// pair's log entries and the status event's data.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/base/paths.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

enum class SyncDirection : std::uint8_t { LocalToRemote, RemoteToLocal };
constexpr auto json_enum_names(SyncDirection) {
  return std::array<std::string_view, 2>{"localToRemote", "remoteToLocal"};
}

enum class SyncMode : std::uint8_t { Automatic, Notify };
constexpr auto json_enum_names(SyncMode) { return std::array<std::string_view, 2>{"automatic", "notify"}; }

enum class DeletePolicy : std::uint8_t { Trash, Delete, Never };
constexpr auto json_enum_names(DeletePolicy) { return std::array<std::string_view, 3>{"trash", "delete", "never"}; }

struct SyncPair {
  Uuid id;
  std::string name;
  Uuid host_id;
  std::optional<Uuid> account_id;
  std::string local_path;
  std::string remote_path;
  SyncDirection direction = SyncDirection::LocalToRemote;
  SyncMode mode = SyncMode::Automatic;
  DeletePolicy deletions = DeletePolicy::Trash;
  std::vector<std::string> ignore;
  std::uint32_t remote_interval_secs = 300;
  bool use_inotify = true;
  std::uint32_t delete_limit_count = 0;
  std::uint32_t delete_limit_percent = 0;
  std::uint32_t trash_retention_days = 30;
  bool enabled = true;
  bool initialized = false;

  friend bool operator==(const SyncPair&, const SyncPair&) = default;
  static constexpr auto json_fields() {
    using F = SyncPair;
    // Every key but accountId is required on the way in.
    return json::record(
        "SyncPair", json::field("id", &F::id), json::field("name", &F::name), json::field("hostId", &F::host_id),
        json::field("accountId", &F::account_id), json::field("localPath", &F::local_path),
        json::field("remotePath", &F::remote_path), json::field("direction", &F::direction),
        json::field("mode", &F::mode), json::field("deletions", &F::deletions), json::field("ignore", &F::ignore),
        json::field("remoteIntervalSecs", &F::remote_interval_secs), json::field("useInotify", &F::use_inotify),
        json::field("deleteLimitCount", &F::delete_limit_count),
        json::field("deleteLimitPercent", &F::delete_limit_percent),
        json::field("trashRetentionDays", &F::trash_retention_days), json::field("enabled", &F::enabled),
        json::field("initialized", &F::initialized));
  }
};

// Normalises a pair in place (names and folders trimmed, the numbers
// clamped, the ignore list cleaned) and checks it; every failure is
// InvalidInput with the text the editor shows.
tl::expected<void, CoreError> validate_sync_pair(SyncPair& pair);

// A pair's folders by what they name (PathReach), for validate_sync_pair
// on their text and for the runner once links are resolved on each side:
// this computer's top level is refused, and on the host the top level,
// the home folder and the folders that hold it.
std::optional<CoreError> local_sync_folder_refusal(PathReach reach);
std::optional<CoreError> remote_sync_folder_refusal(PathReach reach);

// The folder on this computer in its stored form: absolute, with repeated
// and trailing "/" and "." components taken out; none when it is not a
// full path ("..", relative).
std::optional<std::string> normalise_local_folder(std::string_view path);

struct SyncState {
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
    static constexpr auto json_fields() { return json::unit_variant<Idle>("SyncState", "idle"); }
  };
  struct Disabled {
    friend bool operator==(const Disabled&, const Disabled&) = default;
    static constexpr auto json_fields() { return json::unit_variant<Disabled>("SyncState", "disabled"); }
  };
  struct Paused {
    friend bool operator==(const Paused&, const Paused&) = default;
    static constexpr auto json_fields() { return json::unit_variant<Paused>("SyncState", "paused"); }
  };
  struct Scanning {
    friend bool operator==(const Scanning&, const Scanning&) = default;
    static constexpr auto json_fields() { return json::unit_variant<Scanning>("SyncState", "scanning"); }
  };
  struct Applying {
    std::uint32_t done;
    std::uint32_t total;
    friend bool operator==(const Applying&, const Applying&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("SyncState", "applying", json::field("done", &Applying::done),
                              json::field("total", &Applying::total));
    }
  };
  struct Waiting {
    friend bool operator==(const Waiting&, const Waiting&) = default;
    static constexpr auto json_fields() { return json::unit_variant<Waiting>("SyncState", "waiting"); }
  };
  struct Offline {
    std::string message;
    friend bool operator==(const Offline&, const Offline&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("SyncState", "offline", json::field("message", &Offline::message));
    }
  };
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("SyncState", "error", json::field("message", &Error::message));
    }
  };

  std::variant<Idle, Disabled, Paused, Scanning, Applying, Waiting, Offline, Error> state;

  // The value of the "state" key.
  std::string_view name() const noexcept;

  friend bool operator==(const SyncState&, const SyncState&) = default;
  static constexpr auto json_fields() { return json::tagged("SyncState", "state", &SyncState::state); }
};

struct SyncHold {
  struct FirstRun {
    friend bool operator==(const FirstRun&, const FirstRun&) = default;
    static constexpr auto json_fields() { return json::unit_variant<FirstRun>("SyncHold", "firstRun"); }
  };
  struct DeleteLimit {
    std::uint32_t deletes;
    std::string limit;
    friend bool operator==(const DeleteLimit&, const DeleteLimit&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("SyncHold", "deleteLimit", json::field("deletes", &DeleteLimit::deletes),
                              json::field("limit", &DeleteLimit::limit));
    }
  };
  struct Approval {
    friend bool operator==(const Approval&, const Approval&) = default;
    static constexpr auto json_fields() { return json::unit_variant<Approval>("SyncHold", "approval"); }
  };

  std::variant<FirstRun, DeleteLimit, Approval> hold;

  friend bool operator==(const SyncHold&, const SyncHold&) = default;
  static constexpr auto json_fields() { return json::tagged("SyncHold", "reason", &SyncHold::hold); }
};

enum class SyncActionKind : std::uint8_t { Create, Update, Conflict, Delete, Mkdir, Rmdir };
constexpr auto json_enum_names(SyncActionKind) {
  return std::array<std::string_view, 6>{"create", "update", "conflict", "delete", "mkdir", "rmdir"};
}

// One path as a scan found it; folders have size and time 0. The
// permission bits, where the side gave them, go with a file so that its
// copy gets them; a change of them alone is not a change of the file.
struct ScanEntry {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  bool is_dir = false;
  std::optional<std::uint32_t> mode;
  friend bool operator==(const ScanEntry& a, const ScanEntry& b) {
    return a.size == b.size && a.mtime == b.mtime && a.is_dir == b.is_dir;
  }
};

// One planned change on the destination. `src` and `dst` are the two sides
// as planned; the application compares them with what it finds, and only
// path, kind and size are written.
struct SyncAction {
  std::string path;
  SyncActionKind kind = SyncActionKind::Create;
  std::uint64_t size = 0;
  std::optional<ScanEntry> src;
  std::optional<ScanEntry> dst;

  friend bool operator==(const SyncAction&, const SyncAction&) = default;
  static constexpr auto json_fields() {
    return json::record("SyncAction", json::field("path", &SyncAction::path), json::field("kind", &SyncAction::kind),
                        json::field("size", &SyncAction::size));
  }
};

struct SyncPreview {
  Uuid id;
  Uuid pair_id;
  SyncHold hold;
  std::vector<SyncAction> actions;
  std::int64_t created_at = 0;

  friend bool operator==(const SyncPreview&, const SyncPreview&) = default;
  static constexpr auto json_fields() {
    using F = SyncPreview;
    return json::record("SyncPreview", json::field("id", &F::id), json::field("pairId", &F::pair_id),
                        json::field("hold", &F::hold), json::field("actions", &F::actions),
                        json::field("createdAt", &F::created_at));
  }
};

struct SyncStatus {
  Uuid pair_id;
  SyncState state{SyncState::Idle{}};
  std::optional<std::int64_t> last_run_at;
  std::uint32_t last_changes = 0;
  std::optional<SyncPreview> pending;
  std::string detection;

  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
  static constexpr auto json_fields() {
    using F = SyncStatus;
    return json::record("SyncStatus", json::field("pairId", &F::pair_id), json::field("state", &F::state),
                        json::field("lastRunAt", &F::last_run_at), json::field("lastChanges", &F::last_changes),
                        json::field("pending", &F::pending), json::field("detection", &F::detection));
  }
};

// The data of "syncStatusChanged".
struct SyncStatusChanged {
  SyncStatus status;
  friend bool operator==(const SyncStatusChanged&, const SyncStatusChanged&) = default;
  static constexpr auto json_fields() {
    return json::record("SyncStatusChanged", json::field("status", &SyncStatusChanged::status));
  }
};

enum class SyncLogLevel : std::uint8_t { Info, Warning, Error };
constexpr auto json_enum_names(SyncLogLevel) { return std::array<std::string_view, 3>{"info", "warning", "error"}; }
std::string_view sync_log_level_text(SyncLogLevel level);
// "warning" and "error" read as themselves, any other text as info.
SyncLogLevel sync_log_level_from_text(std::string_view text);

struct SyncLogEntry {
  std::int64_t at = 0;
  SyncLogLevel level = SyncLogLevel::Info;
  std::string message;
  std::optional<std::string> path;

  friend bool operator==(const SyncLogEntry&, const SyncLogEntry&) = default;
  static constexpr auto json_fields() {
    return json::record("SyncLogEntry", json::field("at", &SyncLogEntry::at),
                        json::field("level", &SyncLogEntry::level), json::field("message", &SyncLogEntry::message),
                        json::field("path", &SyncLogEntry::path));
  }
};

// --- Event payloads ---------------------------------------------------------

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

}  // namespace qor

extern template struct qor::json::Codec<qor::SyncDirection>;
extern template struct qor::json::Codec<qor::SyncMode>;
extern template struct qor::json::Codec<qor::DeletePolicy>;
extern template struct qor::json::Codec<qor::SyncPair>;
extern template struct qor::json::Codec<std::vector<qor::SyncPair>>;
extern template struct qor::json::Codec<qor::SyncState>;
extern template struct qor::json::Codec<qor::SyncHold>;
extern template struct qor::json::Codec<qor::SyncAction>;
extern template struct qor::json::Codec<qor::SyncPreview>;
extern template struct qor::json::Codec<qor::SyncStatus>;
extern template struct qor::json::Codec<std::vector<qor::SyncStatus>>;
extern template struct qor::json::Codec<qor::SyncStatusChanged>;
extern template struct qor::json::Codec<qor::SyncLogLevel>;
extern template struct qor::json::Codec<qor::SyncLogEntry>;
extern template struct qor::json::Codec<std::vector<qor::SyncLogEntry>>;
extern template struct qor::json::Codec<qor::SyncNoticeData>;
