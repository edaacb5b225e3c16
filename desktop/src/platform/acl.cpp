#include "platform/acl.hpp"

#include <algorithm>
#include <unordered_map>

namespace qor::desktop {
namespace {

std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return label_matches(p, label); });
}

}  // namespace

std::string allow_permission_id(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_permission_id(std::string_view command) { return "deny-" + dashed(command); }

std::vector<Permission> command_permissions(std::string_view prefix, std::string_view key_prefix,
                                            std::span<const std::string_view> commands) {
  std::vector<Permission> out;
  out.reserve(commands.size() * 2);
  for (auto command : commands) {
    std::string key = std::string(key_prefix) + std::string(command);
    out.push_back({std::string(prefix) + allow_permission_id(command), {key}, {}});
    out.push_back({std::string(prefix) + deny_permission_id(command), {}, {key}});
  }
  return out;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one back-track point: enough for "*" alone.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

tl::expected<Acl, std::string> Acl::resolve(std::span<const Permission> catalogue,
                                            std::span<const Capability> capabilities) {
  std::unordered_map<std::string_view, const Permission*> by_id;
  for (const auto& permission : catalogue) by_id.emplace(permission.id, &permission);
  Acl acl;
  for (const auto& capability : capabilities) {
    for (const auto& id : capability.permissions) {
      auto it = by_id.find(id);
      if (it == by_id.end()) {
        return tl::unexpected("capability " + capability.id + " names unknown permission " + id);
      }
      for (const auto& key : it->second->allow) {
        auto& windows = acl.allowed_[key];
        windows.insert(windows.end(), capability.windows.begin(), capability.windows.end());
      }
      for (const auto& key : it->second->deny) {
        auto& windows = acl.denied_[key];
        windows.insert(windows.end(), capability.windows.begin(), capability.windows.end());
      }
    }
  }
  return acl;
}

bool Acl::allows(std::string_view command, std::string_view window_label, bool own_origin) const {
  if (!own_origin) return false;
  if (auto it = denied_.find(command); it != denied_.end() && any_matches(it->second, window_label)) return false;
  auto it = allowed_.find(command);
  return it != allowed_.end() && any_matches(it->second, window_label);
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace qor::desktop
