#include "qor/sync/sync_records.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "qor/base/paths.hpp"
#include "qor/base/text.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/sync/ignore_rules.hpp"

namespace qor {
namespace {

constexpr std::size_t kMaxSyncPairNameChars = 100;

// The path's components without empty and "." ones; none when one is "..".
std::optional<std::vector<std::string_view>> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(i, slash - i);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.push_back(part);
    i = slash + 1;
  }
  return out;
}

// Where the remote folder stands by its text: "/..", "//" and "/./." are
// the top level, "~/x/.." the home folder and "~/.." the folder that holds
// it. A "~" path starts in the home folder; so does any relative one, which
// the server completes from there. Links are judged on the host.
PathReach remote_text_reach(std::string_view path) {
  if (path.front() == '/') return path_reach(lexical_path(path), std::nullopt);
  const std::string_view from_home = path == "~" || path.starts_with("~/") ? path.substr(1) : path;
  return path_reach(lexical_path("./" + std::string(from_home)), std::nullopt);
}

}  // namespace

std::optional<std::string> normalise_local_folder(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  auto parts = components(path);
  if (!parts) return std::nullopt;
  std::string out;
  for (std::string_view part : *parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

std::optional<CoreError> local_sync_folder_refusal(PathReach reach) {
  if (reach != PathReach::Top) return std::nullopt;
  return CoreError::invalid_input("mirroring a whole drive is not allowed; pick a folder");
}

std::optional<CoreError> remote_sync_folder_refusal(PathReach reach) {
  if (reach == PathReach::Inside) return std::nullopt;
  return CoreError::invalid_input("mirroring a whole file system or home folder is not allowed; pick a folder");
}

tl::expected<void, CoreError> validate_sync_pair(SyncPair& pair) {
  pair.name = std::string(trim_white_space(pair.name));
  pair.local_path = std::string(trim_white_space(pair.local_path));
  pair.remote_path = std::string(trim_white_space(pair.remote_path));
  const std::size_t name_chars = char_count(pair.name);
  if (name_chars == 0 || name_chars > kMaxSyncPairNameChars) {
    return tl::unexpected(CoreError::invalid_input("enter a name (up to 100 characters)"));
  }
  if (pair.local_path.empty() || pair.remote_path.empty()) {
    return tl::unexpected(CoreError::invalid_input("choose both folders"));
  }
  // On this system a full path is an absolute one; it is stored normalised,
  // so that "/srv/./data/" and "/srv/data" are the same folder.
  auto local = normalise_local_folder(pair.local_path);
  if (!local) return tl::unexpected(CoreError::invalid_input("the local folder must be a full path"));
  if (auto refused = local_sync_folder_refusal(path_reach(*local, std::nullopt))) return tl::unexpected(*refused);
  pair.local_path = std::move(*local);
  if (pair.remote_path.front() != '/' && pair.remote_path.front() != '~') {
    return tl::unexpected(CoreError::invalid_input("the remote folder must start with / or ~"));
  }
  if (auto refused = remote_sync_folder_refusal(remote_text_reach(pair.remote_path))) return tl::unexpected(*refused);
  pair.remote_interval_secs = std::clamp<std::uint32_t>(pair.remote_interval_secs, 10, 86'400);
  pair.trash_retention_days = std::clamp<std::uint32_t>(pair.trash_retention_days, 1, 3'650);
  pair.delete_limit_percent = std::min<std::uint32_t>(pair.delete_limit_percent, 100);
  std::vector<std::string> ignore;
  for (const std::string& rule : pair.ignore) {
    const std::string_view trimmed = trim_white_space(rule);
    if (!trimmed.empty()) ignore.emplace_back(trimmed);
  }
  pair.ignore = std::move(ignore);
  if (auto rules = compile_ignore_rules(pair.ignore); !rules) return tl::unexpected(std::move(rules.error()));
  return {};
}

std::string_view SyncState::name() const noexcept {
  return std::visit([](const auto& variant) { return std::decay_t<decltype(variant)>::json_fields().tag; }, state);
}

std::string_view sync_log_level_text(SyncLogLevel level) {
  return json_enum_names(level)[static_cast<std::size_t>(level)];
}

SyncLogLevel sync_log_level_from_text(std::string_view text) {
  if (text == "warning") return SyncLogLevel::Warning;
  if (text == "error") return SyncLogLevel::Error;
  return SyncLogLevel::Info;
}

}  // namespace qor

template struct qor::json::Codec<qor::SyncDirection>;
template struct qor::json::Codec<qor::SyncMode>;
template struct qor::json::Codec<qor::DeletePolicy>;
template struct qor::json::Codec<qor::SyncPair>;
template struct qor::json::Codec<std::vector<qor::SyncPair>>;
template struct qor::json::Codec<qor::SyncState>;
template struct qor::json::Codec<qor::SyncHold>;
template struct qor::json::Codec<qor::SyncAction>;
template struct qor::json::Codec<qor::SyncPreview>;
template struct qor::json::Codec<qor::SyncStatus>;
template struct qor::json::Codec<std::vector<qor::SyncStatus>>;
template struct qor::json::Codec<qor::SyncStatusChanged>;
template struct qor::json::Codec<qor::SyncLogLevel>;
template struct qor::json::Codec<qor::SyncLogEntry>;
template struct qor::json::Codec<std::vector<qor::SyncLogEntry>>;
template struct qor::json::Codec<qor::SyncNoticeData>;
