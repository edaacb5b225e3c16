#pragma once

// The records of fleet runs: what a run is asked for (input, targets,
// options), what it becomes (summary, per-host results, counts), a page of
// runs, one host's output, and the rows of a preview. Every record is a
// plain value; the live run copies them out of its state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

enum class FleetSudoMode : std::uint8_t { None, StoredPassword, Passwordless };
constexpr auto json_enum_names(FleetSudoMode) {
  return std::array<std::string_view, 3>{"none", "storedPassword", "passwordless"};
}

enum class FleetRunMode : std::uint8_t { Parallel, Rolling };
constexpr auto json_enum_names(FleetRunMode) { return std::array<std::string_view, 2>{"parallel", "rolling"}; }

enum class RerunScope : std::uint8_t { Failed, NotSucceeded };
constexpr auto json_enum_names(RerunScope) { return std::array<std::string_view, 2>{"failed", "notSucceeded"}; }

enum class FleetRunKind : std::uint8_t { Command, Updates };
constexpr auto json_enum_names(FleetRunKind) { return std::array<std::string_view, 2>{"command", "updates"}; }

enum class FleetRunStatus : std::uint8_t { Running, Succeeded, Failed, Stopped, Cancelled, Interrupted };
constexpr auto json_enum_names(FleetRunStatus) {
  return std::array<std::string_view, 6>{"running", "succeeded", "failed", "stopped", "cancelled", "interrupted"};
}

enum class FleetHostStatus : std::uint8_t {
  Waiting,
  Running,
  Checking,
  Succeeded,
  Failed,
  Error,
  TimedOut,
  HealthCheckFailed,
  Cancelled,
  Skipped,
};
constexpr auto json_enum_names(FleetHostStatus) {
  return std::array<std::string_view, 10>{"waiting", "running", "checking", "succeeded", "failed",
                                          "error",   "timedOut", "healthCheckFailed", "cancelled", "skipped"};
}

std::string_view as_str(FleetRunStatus status) noexcept;
std::string_view as_str(FleetHostStatus status) noexcept;
std::string_view as_str(FleetRunKind kind) noexcept;
// The stored texts read back; a word that names nothing reads as the
// safest value (a run "interrupted", a host "cancelled", a kind "command").
FleetRunStatus run_status_from(std::string_view text) noexcept;
FleetHostStatus host_status_from(std::string_view text) noexcept;
FleetRunKind run_kind_from(std::string_view text) noexcept;
// Failed, error, timed out or health check failed.
bool counts_as_failed(FleetHostStatus status) noexcept;
// Anything but waiting, running and checking.
bool is_final(FleetHostStatus status) noexcept;

// A saved host with an optional account, or an open terminal (which wins
// when both are given). Neither: a host that was not chosen.
struct FleetTarget {
  std::optional<Uuid> host_id;
  std::optional<Uuid> account_id;
  std::optional<Uuid> session_id;

  friend bool operator==(const FleetTarget&, const FleetTarget&) = default;
  static constexpr auto json_fields() {
    using T = FleetTarget;
    return json::record("FleetTarget", json::field("hostId", &T::host_id), json::field("accountId", &T::account_id),
                        json::field("sessionId", &T::session_id));
  }
};

struct FleetRunOptions {
  FleetSudoMode sudo = FleetSudoMode::None;
  FleetRunMode mode = FleetRunMode::Parallel;
  std::uint32_t concurrency = 8;
  std::uint32_t batch_size = 1;
  bool stop_on_failure = true;
  std::optional<std::string> health_check;
  std::uint32_t timeout_secs = 300;

  friend bool operator==(const FleetRunOptions&, const FleetRunOptions&) = default;
  static constexpr auto json_fields() {
    using O = FleetRunOptions;
    return json::record("FleetRunOptions", json::field("sudo", &O::sudo, json::defaulted),
                        json::field("mode", &O::mode, json::defaulted),
                        json::field("concurrency", &O::concurrency, json::defaulted),
                        json::field("batchSize", &O::batch_size, json::defaulted),
                        json::field("stopOnFailure", &O::stop_on_failure, json::defaulted),
                        json::field("healthCheck", &O::health_check),
                        json::field("timeoutSecs", &O::timeout_secs, json::defaulted));
  }
};

struct FleetRunInput {
  std::string name;
  std::string text;
  std::vector<FleetTarget> targets;
  FleetRunOptions options;
  std::optional<std::string> origin;

  static constexpr auto json_fields() {
    using I = FleetRunInput;
    return json::record("FleetRunInput", json::field("name", &I::name, json::defaulted), json::field("text", &I::text),
                        json::field("targets", &I::targets), json::field("options", &I::options, json::defaulted),
                        json::field("origin", &I::origin));
  }
};

struct FleetCounts {
  std::uint32_t total = 0;
  std::uint32_t waiting = 0;
  std::uint32_t running = 0;
  std::uint32_t succeeded = 0;
  std::uint32_t failed = 0;
  std::uint32_t cancelled = 0;
  std::uint32_t skipped = 0;

  friend bool operator==(const FleetCounts&, const FleetCounts&) = default;
  static constexpr auto json_fields() {
    using C = FleetCounts;
    return json::record("FleetCounts", json::field("total", &C::total), json::field("waiting", &C::waiting),
                        json::field("running", &C::running), json::field("succeeded", &C::succeeded),
                        json::field("failed", &C::failed), json::field("cancelled", &C::cancelled),
                        json::field("skipped", &C::skipped));
  }
};

struct FleetHostResult {
  std::uint32_t index = 0;
  std::optional<Uuid> host_id;
  std::string host_name;
  std::optional<Uuid> account_id;
  std::optional<std::string> account_label;
  std::string username;
  FleetHostStatus status = FleetHostStatus::Waiting;
  std::optional<std::uint32_t> exit_code;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> finished_at;
  std::optional<std::string> message;
  std::string preview;
  std::uint64_t output_bytes = 0;
  bool truncated = false;

  friend bool operator==(const FleetHostResult&, const FleetHostResult&) = default;
  static constexpr auto json_fields() {
    using R = FleetHostResult;
    return json::record("FleetHostResult", json::field("index", &R::index), json::field("hostId", &R::host_id),
                        json::field("hostName", &R::host_name), json::field("accountId", &R::account_id),
                        json::field("accountLabel", &R::account_label), json::field("username", &R::username),
                        json::field("status", &R::status), json::field("exitCode", &R::exit_code),
                        json::field("startedAt", &R::started_at), json::field("finishedAt", &R::finished_at),
                        json::field("message", &R::message), json::field("preview", &R::preview),
                        json::field("outputBytes", &R::output_bytes), json::field("truncated", &R::truncated));
  }
};

struct FleetRun {
  Uuid id;
  std::string name;
  FleetRunStatus status = FleetRunStatus::Running;
  FleetRunOptions options;
  std::string text_preview;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  FleetCounts counts;
  std::optional<Uuid> rerun_of;
  FleetRunKind kind = FleetRunKind::Command;

  friend bool operator==(const FleetRun&, const FleetRun&) = default;
  static constexpr auto json_fields() {
    using F = FleetRun;
    return json::record("FleetRun", json::field("id", &F::id), json::field("name", &F::name),
                        json::field("status", &F::status), json::field("options", &F::options),
                        json::field("textPreview", &F::text_preview), json::field("startedAt", &F::started_at),
                        json::field("finishedAt", &F::finished_at), json::field("counts", &F::counts),
                        json::field("rerunOf", &F::rerun_of), json::field("kind", &F::kind));
  }
};

struct FleetRunDetail {
  FleetRun summary;
  std::string text;
  std::vector<FleetHostResult> results;

  friend bool operator==(const FleetRunDetail&, const FleetRunDetail&) = default;
  static constexpr auto json_fields() {
    using D = FleetRunDetail;
    return json::record("FleetRunDetail", json::field("summary", &D::summary), json::field("text", &D::text),
                        json::field("results", &D::results));
  }
};

struct FleetRunPage {
  std::vector<FleetRun> runs;
  std::optional<std::int64_t> next_before;

  static constexpr auto json_fields() {
    using P = FleetRunPage;
    return json::record("FleetRunPage", json::field("runs", &P::runs), json::field("nextBefore", &P::next_before));
  }
};

struct FleetOutput {
  Uuid run_id;
  std::uint32_t index = 0;
  std::string output;
  std::uint64_t output_bytes = 0;
  bool truncated = false;

  static constexpr auto json_fields() {
    using O = FleetOutput;
    return json::record("FleetOutput", json::field("runId", &O::run_id), json::field("index", &O::index),
                        json::field("output", &O::output), json::field("outputBytes", &O::output_bytes),
                        json::field("truncated", &O::truncated));
  }
};

struct FleetHostCheck {
  std::optional<Uuid> host_id;
  std::string host_name;
  std::optional<Uuid> account_id;
  std::optional<std::string> account_label;
  std::string username;
  bool admin = false;
  std::optional<std::string> problem;
  std::optional<std::string> note;
  std::optional<bool> windows;

  friend bool operator==(const FleetHostCheck&, const FleetHostCheck&) = default;
  static constexpr auto json_fields() {
    using H = FleetHostCheck;
    return json::record("FleetHostCheck", json::field("hostId", &H::host_id), json::field("hostName", &H::host_name),
                        json::field("accountId", &H::account_id), json::field("accountLabel", &H::account_label),
                        json::field("username", &H::username), json::field("admin", &H::admin),
                        json::field("problem", &H::problem), json::field("note", &H::note),
                        json::field("windows", &H::windows));
  }
};

struct FleetPreview {
  std::vector<FleetHostCheck> targets;
  std::uint32_t runnable = 0;
  std::string name;

  static constexpr auto json_fields() {
    using P = FleetPreview;
    return json::record("FleetPreview", json::field("targets", &P::targets), json::field("runnable", &P::runnable),
                        json::field("name", &P::name));
  }
};

// Event payloads.
struct FleetRunChanged {
  FleetRun run;
  static constexpr auto json_fields() { return json::record("FleetRunChanged", json::field("run", &FleetRunChanged::run)); }
};

struct FleetHostChanged {
  Uuid run_id;
  FleetHostResult result;
  static constexpr auto json_fields() {
    return json::record("FleetHostChanged", json::field("runId", &FleetHostChanged::run_id),
                        json::field("result", &FleetHostChanged::result));
  }
};

FleetCounts counts_from_results(const std::vector<FleetHostResult>& results);
// The hosts a run's results name, in their order: the entries about the run
// are filed under each of them.
std::vector<Uuid> result_host_ids(const std::vector<FleetHostResult>& results);
// "1 succeeded, 2 failed, 2 not run": for activity entries.
std::string counts_summary_text(const FleetCounts& counts);
// The stored counts; all 0 when the text does not read (an object needs
// all seven keys, an array all seven numbers).
FleetCounts counts_from_text(std::string_view text);
// The stored options; the defaults when the text does not read.
FleetRunOptions options_from_text(std::string_view text);

// The bounds a run's options must keep, with their normalisation.
tl::expected<FleetRunOptions, CoreError> validate_fleet_options(FleetRunOptions options);
// The first non-blank line, trimmed, at most 120 characters, with "…"
// when it was cut or more lines follow.
std::string fleet_output_preview(std::string_view text);
// The user's name trimmed and cut to 200 characters, or the text's preview.
std::string fleet_run_name(std::string_view name, std::string_view text);

// --- Event payloads ---------------------------------------------------------

struct FleetRunsRemoved {
  std::vector<Uuid> ids;
  friend bool operator==(const FleetRunsRemoved&, const FleetRunsRemoved&) = default;
  static constexpr auto json_fields() {
    return json::record("FleetRunsRemoved", json::field("ids", &FleetRunsRemoved::ids));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::FleetTarget>;
extern template struct qor::json::Codec<qor::FleetRunOptions>;
extern template struct qor::json::Codec<qor::FleetRunInput>;
extern template struct qor::json::Codec<qor::FleetCounts>;
extern template struct qor::json::Codec<qor::FleetHostResult>;
extern template struct qor::json::Codec<qor::FleetRun>;
extern template struct qor::json::Codec<qor::FleetRunDetail>;
extern template struct qor::json::Codec<qor::FleetRunPage>;
extern template struct qor::json::Codec<qor::FleetOutput>;
extern template struct qor::json::Codec<qor::FleetHostCheck>;
extern template struct qor::json::Codec<qor::FleetPreview>;
extern template struct qor::json::Codec<qor::FleetRunChanged>;
extern template struct qor::json::Codec<qor::FleetHostChanged>;
extern template struct qor::json::Codec<qor::FleetRunsRemoved>;
