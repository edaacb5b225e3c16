#include "qor/base/paths.hpp"

#include <algorithm>
#include <vector>

namespace qor {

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

namespace {

// ".", "..", "../.." and so on: the start folder or one above it.
bool only_climbs(std::string_view relative) {
  if (relative == ".") return true;
  for (std::size_t at = 0; at < relative.size(); at += 3) {
    if (relative.substr(at, 2) != ".." || (at + 2 < relative.size() && relative[at + 2] != '/')) return false;
  }
  return true;
}

}  // namespace

PathReach path_reach(std::string_view named, std::optional<std::string_view> home) {
  if (named == "/") return PathReach::Top;
  const bool relative = named.empty() || named.front() != '/';
  if (relative && home) return path_reach(lexical_path(std::string(*home) + "/" + std::string(named)), home);
  if (relative) {
    if (named.empty() || named == ".") return PathReach::Home;
    return only_climbs(named) ? PathReach::HoldsHome : PathReach::Inside;
  }
  if (!home) return PathReach::Inside;
  if (named == *home) return PathReach::Home;
  if (home->size() > named.size() && home->substr(0, named.size()) == named && (*home)[named.size()] == '/')
    return PathReach::HoldsHome;
  return PathReach::Inside;
}

}  // namespace qor
