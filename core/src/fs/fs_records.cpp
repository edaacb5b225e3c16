#include "qor/fs/fs_entry.hpp"
#include "qor/json/record_impl.hpp"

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

}  // namespace qor

template struct qor::json::Codec<qor::FsEndpoint>;
template struct qor::json::Codec<qor::FsEntry>;
template struct qor::json::Codec<qor::DirListing>;
