#include "qor/fleet/fleet_records.hpp"

#include "qor/base/text.hpp"
#include "qor/json/record_impl.hpp"

template struct qor::json::Codec<qor::FleetTarget>;
template struct qor::json::Codec<qor::FleetRunOptions>;
template struct qor::json::Codec<qor::FleetRunInput>;
template struct qor::json::Codec<qor::FleetCounts>;
template struct qor::json::Codec<qor::FleetHostResult>;
template struct qor::json::Codec<qor::FleetRun>;
template struct qor::json::Codec<qor::FleetRunDetail>;
template struct qor::json::Codec<qor::FleetRunPage>;
template struct qor::json::Codec<qor::FleetOutput>;
template struct qor::json::Codec<qor::FleetHostCheck>;
template struct qor::json::Codec<qor::FleetPreview>;
template struct qor::json::Codec<qor::FleetRunChanged>;
template struct qor::json::Codec<qor::FleetHostChanged>;
template struct qor::json::Codec<qor::FleetRunsRemoved>;

namespace qor {
namespace {

constexpr std::uint32_t kMaxAtOnce = 64;
constexpr std::uint32_t kMinTimeoutSecs = 5;
constexpr std::uint32_t kMaxTimeoutSecs = 86'400;
constexpr std::size_t kMaxHealthCheckBytes = 65'536;
constexpr std::size_t kPreviewChars = 120;
constexpr std::size_t kNameChars = 200;

template <class E>
std::string_view name_of(E value) noexcept {
  return json_enum_names(value)[static_cast<std::size_t>(value)];
}

template <class E>
std::optional<E> named(std::string_view text) noexcept {
  const auto names = json_enum_names(E{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view as_str(FleetRunStatus status) noexcept { return name_of(status); }
std::string_view as_str(FleetHostStatus status) noexcept { return name_of(status); }
std::string_view as_str(FleetRunKind kind) noexcept { return name_of(kind); }

FleetRunStatus run_status_from(std::string_view text) noexcept {
  return named<FleetRunStatus>(text).value_or(FleetRunStatus::Interrupted);
}
FleetHostStatus host_status_from(std::string_view text) noexcept {
  return named<FleetHostStatus>(text).value_or(FleetHostStatus::Cancelled);
}
FleetRunKind run_kind_from(std::string_view text) noexcept {
  return named<FleetRunKind>(text).value_or(FleetRunKind::Command);
}

bool counts_as_failed(FleetHostStatus status) noexcept {
  return status == FleetHostStatus::Failed || status == FleetHostStatus::Error ||
         status == FleetHostStatus::TimedOut || status == FleetHostStatus::HealthCheckFailed;
}

bool is_final(FleetHostStatus status) noexcept {
  return status != FleetHostStatus::Waiting && status != FleetHostStatus::Running &&
         status != FleetHostStatus::Checking;
}

std::vector<Uuid> result_host_ids(const std::vector<FleetHostResult>& results) {
  std::vector<Uuid> ids;
  ids.reserve(results.size());
  for (const FleetHostResult& result : results) {
    if (result.host_id) ids.push_back(*result.host_id);
  }
  return ids;
}

FleetCounts counts_from_results(const std::vector<FleetHostResult>& results) {
  FleetCounts counts;
  counts.total = static_cast<std::uint32_t>(results.size());
  for (const FleetHostResult& result : results) {
    switch (result.status) {
      case FleetHostStatus::Waiting: ++counts.waiting; break;
      case FleetHostStatus::Running:
      case FleetHostStatus::Checking: ++counts.running; break;
      case FleetHostStatus::Succeeded: ++counts.succeeded; break;
      case FleetHostStatus::Cancelled: ++counts.cancelled; break;
      case FleetHostStatus::Skipped: ++counts.skipped; break;
      case FleetHostStatus::Failed:
      case FleetHostStatus::Error:
      case FleetHostStatus::TimedOut:
      case FleetHostStatus::HealthCheckFailed: ++counts.failed; break;
    }
  }
  return counts;
}

std::string counts_summary_text(const FleetCounts& counts) {
  std::string text = std::to_string(counts.succeeded) + " succeeded";
  if (counts.failed > 0) text += ", " + std::to_string(counts.failed) + " failed";
  if (counts.cancelled > 0) text += ", " + std::to_string(counts.cancelled) + " cancelled";
  if (counts.skipped > 0) text += ", " + std::to_string(counts.skipped) + " not run";
  return text;
}

FleetCounts counts_from_text(std::string_view text) {
  // Every key is required here, unlike the record's own reader would be
  // told for a request: a stored text missing one reads as no counts.
  const auto body = trim_white_space(text);
  if (!body.empty() && body.front() == '[') {
    auto numbers = json::from_text<std::vector<std::uint32_t>>(text);
    if (!numbers || numbers->size() != 7) return {};
    const auto& n = *numbers;
    return FleetCounts{n[0], n[1], n[2], n[3], n[4], n[5], n[6]};
  }
  auto read = json::from_text<FleetCounts>(text);
  return read ? *read : FleetCounts{};
}

FleetRunOptions options_from_text(std::string_view text) {
  auto read = json::from_text<FleetRunOptions>(text);
  return read ? *read : FleetRunOptions{};
}

tl::expected<FleetRunOptions, CoreError> validate_fleet_options(FleetRunOptions options) {
  if (options.concurrency == 0) options.concurrency = 8;
  if (options.batch_size == 0) options.batch_size = 1;
  if (options.concurrency > kMaxAtOnce || options.batch_size > kMaxAtOnce) return refuse("run at most 64 hosts at once");
  if (options.timeout_secs == 0) options.timeout_secs = 300;
  if (options.timeout_secs < kMinTimeoutSecs || options.timeout_secs > kMaxTimeoutSecs) {
    return refuse("the time limit per host must be between 5 seconds and 24 hours");
  }
  if (options.health_check) {
    const auto trimmed = trim_white_space(*options.health_check);
    if (trimmed.empty() || options.mode == FleetRunMode::Parallel) {
      options.health_check.reset();
    } else if (trimmed.size() > kMaxHealthCheckBytes) {
      return refuse("the health check is too long");
    } else {
      options.health_check = std::string(trimmed);
    }
  }
  return options;
}

std::string fleet_output_preview(std::string_view text) {
  std::string_view rest = text;
  for (;;) {
    const auto end = rest.find('\n');
    const std::string_view line = trim_white_space(rest.substr(0, end));
    if (!line.empty()) {
      std::string preview(first_chars(line, kPreviewChars));
      const bool cut = preview.size() < line.size();
      if (cut || trim_white_space(text).find('\n') != std::string_view::npos) preview += "…";
      return preview;
    }
    if (end == std::string_view::npos) return {};
    rest = rest.substr(end + 1);
  }
}

std::string fleet_run_name(std::string_view name, std::string_view text) {
  const auto trimmed = trim_white_space(name);
  if (!trimmed.empty()) return std::string(first_chars(trimmed, kNameChars));
  return fleet_output_preview(text);
}

}  // namespace qor
