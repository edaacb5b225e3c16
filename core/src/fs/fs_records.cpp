#include "qor/fs/fs_entry.hpp"
#include "qor/json/record_impl.hpp"

#include <algorithm>
#include <vector>

namespace qor {
namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string remote_file_name(std::string_view path) {
  const std::string_view trimmed = without_trailing_slashes(path);
  const auto slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::optional<std::string> remote_parent(std::string_view path) {
  const std::string_view trimmed = without_trailing_slashes(path);
  if (trimmed.empty()) return std::nullopt;
  const auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  // Only the one separator goes: "/a//b" has the parent "/a/".
  return std::string(trimmed.substr(0, slash));
}

std::string remote_join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string local_file_name(std::string_view path) {
  const std::string name = remote_file_name(path);
  // A path without a normal last component ("/", "..") names itself.
  if (name.empty() || name == "." || name == "..") return std::string(path);
  return name;
}

std::optional<std::string> local_parent(std::string_view path) { return remote_parent(path); }

std::string local_join(std::string_view folder, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  if (folder.empty()) return std::string(name);
  return remote_join(folder, name);
}

std::string lexical_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> steps;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view step = path.substr(at, end - at);
    at = end + 1;
    if (step.empty() || step == ".") continue;
    if (step == ".." && !steps.empty() && steps.back() != "..") {
      steps.pop_back();
    } else if (step != ".." || !absolute) {
      steps.push_back(step);
    }
  }
  std::string out = absolute ? "/" : "";
  for (const std::string_view step : steps) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += step;
  }
  return out.empty() ? std::string(".") : out;
}

}  // namespace qor

template struct qor::json::Codec<qor::FsEndpoint>;
template struct qor::json::Codec<qor::FsEntry>;
template struct qor::json::Codec<qor::DirListing>;
