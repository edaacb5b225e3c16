#include "qor/store/backup_merge.hpp"

#include <unordered_map>

#include "qor/base/text.hpp"

namespace qor {

std::string match_name(std::string_view text) { return to_lower(trim_white_space(text)); }

std::string id_text(const std::optional<Uuid>& id) { return id ? id->to_string() : std::string(); }

std::optional<std::string> matched_local_id(const ImportPlan& plan, ObjectKind kind, const std::string& id) {
  auto found = plan.matches.find({kind, id});
  if (found == plan.matches.end()) return std::nullopt;
  return found->second;
}

std::optional<Uuid> translate_reference(const ImportPlan& plan, ObjectKind kind, const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  const std::string text = id->to_string();
  if (auto local = matched_local_id(plan, kind, text)) {
    auto parsed = Uuid::parse(*local);
    return parsed ? std::optional<Uuid>(*parsed) : std::nullopt;
  }
  if (auto found = plan.file_ids.find(kind); found != plan.file_ids.end() && found->second.contains(text)) return id;
  if (auto found = plan.local_ids.find(kind); found != plan.local_ids.end()) {
    return found->second.contains(text) ? id : std::nullopt;
  }
  return std::nullopt;
}

void match_import_records(ImportPlan& plan, ObjectKind kind, const MatchEntries& file, const MatchEntries& store,
                          bool by_id) {
  std::set<std::string> store_ids;
  std::unordered_map<std::string, std::string> by_key;
  for (const auto& [id, key] : store) {
    store_ids.insert(id);
    by_key.emplace(key, id);  // the first store record of a key only
  }
  std::set<std::string> claimed;
  for (const auto& [id, key] : file) {
    if (by_id && store_ids.contains(id) && !claimed.contains(id)) {
      claimed.insert(id);
      plan.matches[{kind, id}] = id;
      continue;
    }
    auto found = by_key.find(key);
    if (found == by_key.end() || claimed.contains(found->second)) continue;
    claimed.insert(found->second);
    plan.matches[{kind, id}] = found->second;
  }
}

std::string repeated_id_note(std::string_view noun, const std::string& name) {
  return upper_first(noun) + " " + name + " was left out: the file holds another " + std::string(noun) +
         " with the same id";
}

std::string unique_name(const std::string& name, std::vector<std::string>& taken) {
  auto free = [&](const std::string& candidate) {
    return std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return eq_ignore_ascii_case(t, candidate); });
  };
  std::string out = name;
  if (!free(out)) {
    out = name + " (imported)";
    for (int n = 2; !free(out); ++n) out = name + " (imported " + std::to_string(n) + ")";
  }
  taken.push_back(out);
  return out;
}

std::uint32_t& count_of(BackupCounts& counts, ObjectKind kind) {
  using K = ObjectKind;
  switch (kind) {
    case K::Group: return counts.groups;
    case K::Host: return counts.hosts;
    case K::Account: return counts.accounts;
    case K::Credential: return counts.credentials;
    case K::KnownHost: return counts.known_hosts;
    case K::Profile: return counts.profiles;
    case K::HighlightSet: return counts.highlight_sets;
    case K::Clip: return counts.clips;
    case K::Dashboard: return counts.dashboards;
    case K::Forward: return counts.forwards;
    case K::SyncPair: return counts.sync_pairs;
    case K::Settings: return counts.settings;
    case K::Workspace: return counts.workspaces;
  }
  return counts.settings;
}

const MergeResolution* ImportMerge::resolution(ObjectKind kind, const std::string& id) const {
  auto found = resolutions.find({kind, id});
  return found == resolutions.end() ? nullptr : &found->second;
}

std::optional<Uuid> ImportMerge::ref(ObjectKind kind, const std::optional<Uuid>& id) const {
  if (!id) return std::nullopt;
  if (const MergeResolution* r = resolution(kind, id->to_string())) {
    auto parsed = Uuid::parse(r->target);
    return parsed ? std::optional<Uuid>(*parsed) : std::nullopt;
  }
  if (plan.local_ids.at(kind).contains(id->to_string())) return id;
  return std::nullopt;
}

Uuid ImportMerge::target_uuid(const MergeResolution& r) { return Uuid::parse(r.target).value_or(Uuid::v4()); }

bool ImportMerge::under_branch(ObjectKind kind, const std::optional<Uuid>& parent) const {
  const MergeResolution* r = parent ? resolution(kind, parent->to_string()) : nullptr;
  return r != nullptr && r->branch;
}

bool ImportMerge::take_new(ObjectKind kind, const std::string& id) {
  MergeResolution& r = resolutions[{kind, id}];
  if (r.branch) return false;
  if (r.action == MergeAction::Keep) --outcome.unchanged;
  if (r.action == MergeAction::Replace) --count_of(outcome.replaced, kind);
  if (r.action != MergeAction::Add) ++count_of(outcome.added, kind);
  r.action = MergeAction::Add;
  r.branch = true;
  if (plan.local_ids.at(kind).contains(r.target)) r.target = Uuid::v4().to_string();
  return true;
}

}  // namespace qor
