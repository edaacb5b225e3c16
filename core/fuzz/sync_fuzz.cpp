// The ignore rules and the planner over arbitrary input: the first line is
// a rule, the rest a source tree, a destination tree and a snapshot, one
// entry a line ("s path size mtime", "d ...", "r path size mtime" with "/"
// at the end of a folder's path). Compiling and matching must end without
// fault; a plan must never delete or replace what the snapshot does not
// show the sync put there, and must name each path at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "qor/sync/ignore_rules.hpp"
#include "qor/sync/sync_planner.hpp"

namespace {

std::uint64_t number(std::string_view& rest) {
  std::uint64_t value = 0;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(rest.front() - '0');
    rest.remove_prefix(1);
  }
  return value % 1000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t first_break = text.find('\n');
  const std::string rule(text.substr(0, first_break));
  auto rules = qor::compile_ignore_rules({rule});
  if (!rules) rules = qor::compile_ignore_rules({});
  if (!rules) std::abort();
  qor::ScanMap source, dest;
  qor::SnapshotMap snapshot;
  std::string_view rest = first_break == std::string_view::npos ? std::string_view() : text.substr(first_break + 1);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() < 3) continue;
    const char side = line[0];
    line.remove_prefix(2);
    const std::size_t space = line.find(' ');
    std::string path(line.substr(0, space));
    line = space == std::string_view::npos ? std::string_view() : line.substr(space);
    const bool is_dir = !path.empty() && path.back() == '/';
    if (is_dir) path.pop_back();
    if (path.empty()) continue;
    (void)rules->is_ignored(path, is_dir);
    const std::uint64_t a = number(line);
    const auto b = static_cast<std::int64_t>(number(line));
    const qor::ScanEntry entry = is_dir ? qor::ScanEntry{0, 0, true} : qor::ScanEntry{a, b, false};
    if (side == 's') source[path] = entry;
    if (side == 'd') dest[path] = entry;
    if (side == 'r') snapshot[path] = qor::SyncSnapshotEntry{path, is_dir, entry.size, entry.mtime, entry.size, entry.mtime};
  }
  for (auto policy : {qor::DeletePolicy::Trash, qor::DeletePolicy::Never}) {
    const qor::SyncPlan plan = qor::sync_plan(source, dest, snapshot, policy, *rules);
    std::set<std::string> seen;
    for (const qor::SyncAction& action : plan.actions) {
      if (!seen.insert(action.path).second) std::abort();
      const auto row = snapshot.find(action.path);
      const auto there = dest.find(action.path);
      switch (action.kind) {
        case qor::SyncActionKind::Delete:
          if (policy == qor::DeletePolicy::Never || row == snapshot.end() || there == dest.end() ||
              there->second.size != row->second.dst_size || there->second.mtime != row->second.dst_mtime) {
            std::abort();
          }
          break;
        case qor::SyncActionKind::Rmdir:
          if (row == snapshot.end() || !row->second.is_dir) std::abort();
          break;
        case qor::SyncActionKind::Create:
        case qor::SyncActionKind::Mkdir:
          if (there != dest.end()) std::abort();
          break;
        case qor::SyncActionKind::Update:
        case qor::SyncActionKind::Conflict:
          if (source.find(action.path) == source.end() || there == dest.end()) std::abort();
          break;
      }
    }
    (void)qor::plan_fingerprint(plan.actions);
  }
  return 0;
}
