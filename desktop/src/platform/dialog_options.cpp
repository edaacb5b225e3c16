#include "platform/dialog_options.hpp"

#include "qor/json/record_impl.hpp"
#include "qor/json/writer.hpp"

template struct qor::json::Codec<qor::desktop::DialogFilter>;
template struct qor::json::Codec<qor::desktop::DialogOptions>;

namespace qor::desktop {

tl::expected<DialogOptions, std::string> read_dialog_options(const ArgReader& args) {
  auto options = args.optional<DialogOptions>("options");
  if (!options) return tl::unexpected(std::move(options.error()));
  return options->value_or(DialogOptions{});
}

std::vector<std::string> filter_patterns(const DialogFilter& filter) {
  std::vector<std::string> out;
  for (std::string_view ext : filter.extensions) {
    if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    if (ext == "*") {
      out.emplace_back("*");
      continue;
    }
    if (ext.empty() || ext.find_first_of("/\\*?[]") != std::string_view::npos) continue;
    out.push_back("*." + std::string(ext));
  }
  return out;
}

DialogStart dialog_start(std::string_view default_path, bool is_folder) {
  if (default_path.empty()) return {};
  if (is_folder) return {std::string(default_path), std::nullopt};
  std::string_view trimmed = default_path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const auto cut = trimmed.rfind('/');
  if (cut == std::string_view::npos) return {std::nullopt, std::string(trimmed)};
  std::string_view name = trimmed.substr(cut + 1);
  std::string folder(cut == 0 ? std::string_view("/") : trimmed.substr(0, cut));
  if (name.empty()) return {std::move(folder), std::nullopt};
  return {std::move(folder), std::string(name)};
}

std::string open_dialog_reply(const std::vector<std::string>& paths, bool multiple, bool cancelled) {
  if (cancelled || paths.empty()) return "null";
  std::string out;
  json::Writer w(out);
  if (!multiple) {
    w.string(paths.front());
    return out;
  }
  w.begin_array();
  for (const auto& path : paths) w.string(path);
  w.end_array();
  return out;
}

}  // namespace qor::desktop
