#pragma once

// The records of the transfer queue: one transfer as the interface sees
// it, its state, the items and options of an enqueue request, and the
// folders the file panes keep as bookmarks.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/fs/fs_entry.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"
#include "qor/settings/app_settings.hpp"

namespace qor {

// The states hold no member initializers (see json/record.hpp).
struct TransferQueued {
  friend bool operator==(const TransferQueued&, const TransferQueued&) = default;
  static constexpr auto json_fields() { return json::unit_variant<TransferQueued>("TransferState", "queued"); }
};
struct TransferRunning {
  friend bool operator==(const TransferRunning&, const TransferRunning&) = default;
  static constexpr auto json_fields() { return json::unit_variant<TransferRunning>("TransferState", "running"); }
};
struct TransferPaused {
  friend bool operator==(const TransferPaused&, const TransferPaused&) = default;
  static constexpr auto json_fields() { return json::unit_variant<TransferPaused>("TransferState", "paused"); }
};
struct TransferDone {
  friend bool operator==(const TransferDone&, const TransferDone&) = default;
  static constexpr auto json_fields() { return json::unit_variant<TransferDone>("TransferState", "done"); }
};
struct TransferSkipped {
  friend bool operator==(const TransferSkipped&, const TransferSkipped&) = default;
  static constexpr auto json_fields() { return json::unit_variant<TransferSkipped>("TransferState", "skipped"); }
};
struct TransferCancelled {
  friend bool operator==(const TransferCancelled&, const TransferCancelled&) = default;
  static constexpr auto json_fields() { return json::unit_variant<TransferCancelled>("TransferState", "cancelled"); }
};
struct TransferFailed {
  std::string error;
  friend bool operator==(const TransferFailed&, const TransferFailed&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("TransferState", "failed", json::field("error", &TransferFailed::error));
  }
};

struct TransferState {
  std::variant<TransferQueued, TransferRunning, TransferPaused, TransferDone, TransferSkipped, TransferCancelled,
               TransferFailed>
      state;

  template <class S>
  bool is() const noexcept {
    return std::holds_alternative<S>(state);
  }
  friend bool operator==(const TransferState&, const TransferState&) = default;
  static constexpr auto json_fields() { return json::tagged("TransferState", "state", &TransferState::state); }
};

struct TransferInfo {
  Uuid id;
  Uuid batch;
  std::string name;
  FsEndpoint from;
  std::string from_path;
  std::string from_label;
  FsEndpoint to;
  std::string to_path;
  std::string to_label;
  std::optional<std::uint64_t> size;
  std::uint64_t transferred = 0;
  std::uint64_t bytes_per_sec = 0;
  TransferState state;
  bool resumable = false;
  // Why the engine left this entry of a folder out (a link, a device): such
  // a transfer is queued already skipped.
  std::optional<std::string> note;
  // The folder copy this file is part of (a TransferGroup's id); null for a
  // file queued on its own.
  std::optional<Uuid> group;
  // The number of the publication whose state this record shows. A list
  // read answers the latest number: a page that re-reads the list keeps a
  // record only over one with a lower revision, so an event that was still
  // on its way when the list was read cannot take a row back.
  std::uint64_t revision = 0;

  friend bool operator==(const TransferInfo&, const TransferInfo&) = default;
  static constexpr auto json_fields() {
    using T = TransferInfo;
    return json::record("TransferInfo", json::field("id", &T::id), json::field("batch", &T::batch),
                        json::field("name", &T::name), json::field("from", &T::from),
                        json::field("fromPath", &T::from_path), json::field("fromLabel", &T::from_label),
                        json::field("to", &T::to), json::field("toPath", &T::to_path),
                        json::field("toLabel", &T::to_label), json::field("size", &T::size),
                        json::field("transferred", &T::transferred), json::field("bytesPerSec", &T::bytes_per_sec),
                        json::field("state", &T::state), json::field("resumable", &T::resumable),
                        json::field("note", &T::note), json::field("group", &T::group),
                        json::field("revision", &T::revision));
  }
};

// One folder copy: its files' counts by state and bytes, where it lands,
// and what it left out. `ended` once no file of it is queued, running or
// paused (a retry opens it again). `toDir` is the folder it was copied
// into, `toPath` the copy itself.
struct TransferGroup {
  Uuid id;
  Uuid batch;
  std::string name;
  FsEndpoint from;
  std::string from_path;
  FsEndpoint to;
  std::string to_dir;
  std::string to_path;
  std::uint64_t total = 0;
  std::uint64_t queued = 0;
  std::uint64_t running = 0;
  std::uint64_t paused = 0;
  std::uint64_t done = 0;
  std::uint64_t skipped = 0;
  std::uint64_t cancelled = 0;
  std::uint64_t failed = 0;
  std::uint64_t size = 0;
  std::uint64_t transferred = 0;
  bool ended = false;
  // What the copy left out and why, in a sentence; null when nothing.
  std::optional<std::string> left_out;
  std::uint64_t revision = 0;

  friend bool operator==(const TransferGroup&, const TransferGroup&) = default;
  static constexpr auto json_fields() {
    using T = TransferGroup;
    return json::record("TransferGroup", json::field("id", &T::id), json::field("batch", &T::batch),
                        json::field("name", &T::name), json::field("from", &T::from),
                        json::field("fromPath", &T::from_path), json::field("to", &T::to),
                        json::field("toDir", &T::to_dir), json::field("toPath", &T::to_path),
                        json::field("total", &T::total), json::field("queued", &T::queued),
                        json::field("running", &T::running), json::field("paused", &T::paused),
                        json::field("done", &T::done), json::field("skipped", &T::skipped),
                        json::field("cancelled", &T::cancelled), json::field("failed", &T::failed),
                        json::field("size", &T::size), json::field("transferred", &T::transferred),
                        json::field("ended", &T::ended), json::field("leftOut", &T::left_out),
                        json::field("revision", &T::revision));
  }
};

// Every transfer that changed since the last such event, each in its
// latest state, and the ones cleared from the queue; the same for folder
// copies, with the ones whose last file finished since the last event in
// `endedGroups` (their records are in `groups`). `seq` counts the events,
// one up each time: a gap means some were lost on the way. The queue
// publishes at most a few of these a second, however many transfers run.
struct TransfersChanged {
  std::vector<TransferInfo> transfers;
  std::vector<Uuid> removed;
  std::vector<TransferGroup> groups;
  std::vector<Uuid> removed_groups;
  std::vector<Uuid> ended_groups;
  std::uint64_t seq = 0;
  friend bool operator==(const TransfersChanged&, const TransfersChanged&) = default;
  static constexpr auto json_fields() {
    using T = TransfersChanged;
    return json::record("TransfersChanged", json::field("transfers", &T::transfers),
                        json::field("removed", &T::removed), json::field("groups", &T::groups),
                        json::field("removedGroups", &T::removed_groups),
                        json::field("endedGroups", &T::ended_groups), json::field("seq", &T::seq));
  }
};

struct TransferRequest {
  FsEndpoint from;
  std::string from_path;
  FsEndpoint to;
  std::string to_dir;
  bool delete_source_after = false;

  friend bool operator==(const TransferRequest&, const TransferRequest&) = default;
  static constexpr auto json_fields() {
    using T = TransferRequest;
    return json::record("TransferRequest", json::field("from", &T::from), json::field("fromPath", &T::from_path),
                        json::field("to", &T::to), json::field("toDir", &T::to_dir),
                        json::field("deleteSourceAfter", &T::delete_source_after));
  }
};

struct TransferOptions {
  ConflictPolicy conflict = ConflictPolicy::Ask;
  bool preserve_times = true;
  bool preserve_permissions = false;

  friend bool operator==(const TransferOptions&, const TransferOptions&) = default;
  static constexpr auto json_fields() {
    using T = TransferOptions;
    return json::record("TransferOptions", json::field("conflict", &T::conflict),
                        json::field("preserveTimes", &T::preserve_times),
                        json::field("preservePermissions", &T::preserve_permissions));
  }
};

// A saved folder of the file panes; a null host is this computer.
struct Bookmark {
  std::optional<Uuid> host_id;
  std::string path;
  std::string label;

  friend bool operator==(const Bookmark&, const Bookmark&) = default;
  static constexpr auto json_fields() {
    return json::record("Bookmark", json::field("hostId", &Bookmark::host_id), json::field("path", &Bookmark::path),
                        json::field("label", &Bookmark::label));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::TransferState>;
extern template struct qor::json::Codec<qor::TransferInfo>;
extern template struct qor::json::Codec<qor::TransferGroup>;
extern template struct qor::json::Codec<qor::TransfersChanged>;
extern template struct qor::json::Codec<qor::TransferRequest>;
extern template struct qor::json::Codec<qor::TransferOptions>;
extern template struct qor::json::Codec<qor::Bookmark>;
extern template struct qor::json::Codec<std::vector<qor::TransferInfo>>;
extern template struct qor::json::Codec<std::vector<qor::TransferRequest>>;
extern template struct qor::json::Codec<std::vector<qor::Bookmark>>;
