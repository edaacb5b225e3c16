// The import of a backup file: checks, plan, differences, apply, and the
// two requests that tie them together.

#include "backup/backup_import.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>
#include <utility>

#include "backup/backup_module.hpp"
#include "qor/activity/activity_rows.hpp"
#include "qor/backup/backup_file.hpp"
#include "qor/backup/backup_format.hpp"
#include "qor/base/text.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/events/events.hpp"
#include "qor/forward/forward_rows.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/sync/sync_records.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/codec.hpp"
#include "qor/log/log.hpp"
#include "qor/module/module.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/settings/settings_snapshot.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kImportLog{"qor::backup"};
using Key = std::pair<ObjectKind, std::string>;
using K = ObjectKind;

std::string norm(std::string_view text) { return to_lower(trim_white_space(text)); }
std::string text_of(const std::optional<Uuid>& id) { return id ? id->to_string() : std::string(); }
template <class E>
std::string_view mode_text(E value) {
  return json_enum_names(value)[static_cast<std::size_t>(value)];
}

// --- The checks of the records a file holds ----------------------------------

bool valid_name(std::string_view name) { return static_cast<bool>(validate_name(name)); }

// An account's label, not "default" (a host's own login), and a user name
// without blanks or control characters inside.
bool valid_account(const Account& a) {
  const std::string_view label = trim_white_space(a.label);
  if (label.empty() || count_characters(label) > 100 || to_lower(label) == "default") return false;
  const std::string_view user = trim_white_space(a.username);
  if (user.empty()) return false;
  for (std::size_t i = 0; i < user.size(); ++i) {
    const auto c = static_cast<unsigned char>(user[i]);
    if (c <= 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F and U+00A0 (no-break space) in UTF-8.
    if (c == 0xC2 && i + 1 < user.size() && static_cast<unsigned char>(user[i + 1]) <= 0xA0) return false;
  }
  return trim_white_space(user).size() == user.size() && user.find_first_of(" \t") == std::string_view::npos;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::string forward_name(const PortForward& f);
std::string first_line(const Clip& c);

// A file that holds one record twice (the same id within a kind, or a known
// host's pattern and key type twice) would have the second written over the
// first while both were counted: the first stays and the others are left
// out, each with its note.
template <class T, class Key, class Note>
void drop_repeated(std::vector<T>& records, Key key, Note note, std::vector<std::string>& notes) {
  std::set<std::string> seen;
  std::erase_if(records, [&](const T& r) {
    if (seen.insert(key(r)).second) return false;
    notes.push_back(note(r));
    return true;
  });
}

// "Host web was left out: the file holds another host with the same id".
template <class T, class Name>
void drop_repeated_ids(std::vector<T>& records, std::string_view noun, Name name, std::vector<std::string>& notes) {
  const auto note = [&](const T& r) {
    return upper_first(noun) + " " + name(r) + " was left out: the file holds another " + std::string(noun) +
           " with the same id";
  };
  drop_repeated(records, [](const T& r) { return r.id.to_string(); }, note, notes);
}

template <class T>
void drop_repeated_ids(std::vector<T>& records, std::string_view noun, std::vector<std::string>& notes) {
  drop_repeated_ids(records, noun, [](const T& r) { return r.name; }, notes);
}

}  // namespace

std::vector<std::string> validate_backup_payload(BackupPayload& p) {
  std::vector<std::string> notes;
  std::erase_if(p.groups, [&](const Group& g) {
    if (valid_name(g.name)) return false;
    notes.emplace_back("A group without a valid name was left out");
    return true;
  });
  drop_repeated_ids(p.groups, "group", notes);
  std::erase_if(p.hosts, [&](const Host& h) {
    const HostInput input{h.group_id, h.name,  h.address,         h.port,       h.overrides,     h.tags,
                          h.color,    h.icon,  h.start_directory, h.monitoring, h.service_links, h.notes,
                          h.monitor_account_id};
    auto ok = validate_host_input(input);
    if (ok) return false;
    notes.push_back("Host " + h.name + " was left out: " + ok.error().message());
    return true;
  });
  drop_repeated_ids(p.hosts, "host", notes);
  std::erase_if(p.accounts, [&](const Account& a) {
    if (valid_account(a)) return false;
    notes.push_back("Account " + a.label + " was left out (not valid)");
    return true;
  });
  drop_repeated_ids(p.accounts, "account", [](const Account& a) { return a.label; }, notes);
  std::erase_if(p.credentials, [&](const CredentialBackup& c) {
    if (c.secret && valid_name(c.label)) return false;
    notes.push_back("Credential " + c.label + " was left out (no secret)");
    return true;
  });
  drop_repeated_ids(p.credentials, "credential", [](const CredentialBackup& c) { return c.label; }, notes);
  std::erase_if(p.forwards, [&](PortForward& f) {
    auto ok = validate_forward(f);
    if (ok) return false;
    notes.push_back("A port forward was left out: " + ok.error().message());
    return true;
  });
  drop_repeated_ids(p.forwards, "port forward", forward_name, notes);
  std::erase_if(p.sync_pairs, [&](SyncPair& pair) {
    auto ok = validate_sync_pair(pair);
    if (ok) return false;
    notes.push_back("Sync pair " + pair.name + " was left out: " + ok.error().message());
    return true;
  });
  drop_repeated_ids(p.sync_pairs, "sync pair", notes);
  std::erase_if(p.highlight_sets, [&](HighlightSet& set) {
    if (set.id.empty()) set.id = "user:" + Uuid::v4().to_string();
    auto ok = validate_highlight_set(set);
    if (ok) return false;
    notes.push_back("Highlight set " + set.name + " was left out: " + ok.error().message());
    return true;
  });
  drop_repeated(
      p.highlight_sets, [](const HighlightSet& h) { return h.id; },
      [](const HighlightSet& h) { return "Highlight set " + h.name + " was left out: the file holds another highlight set with the same id"; },
      notes);
  std::erase_if(p.profiles, [&](const TerminalProfile& profile) {
    if (valid_name(profile.name) && profile.palette.size() == 16 && profile.font_size >= 6 && profile.font_size <= 48) {
      return false;
    }
    notes.push_back("Profile " + profile.name + " was left out (not valid)");
    return true;
  });
  drop_repeated_ids(p.profiles, "profile", notes);
  std::erase_if(p.dashboards, [&](Dashboard& d) {
    d.name = std::string(trim_white_space(d.name));
    for (auto& tile : d.tiles) {
      tile.w = std::clamp<std::uint32_t>(tile.w, 1, 12);
      tile.h = std::clamp<std::uint32_t>(tile.h, 1, 12);
    }
    if (!d.name.empty() && d.name.size() <= 100 && d.tiles.size() <= 1000) return false;
    notes.emplace_back("A dashboard without a valid name was left out");
    return true;
  });
  drop_repeated_ids(p.dashboards, "dashboard", notes);
  std::erase_if(p.known_hosts, [](const KnownHostBackup& k) {
    return trim_white_space(k.host_pattern).empty() || k.key_type.empty() || k.public_key.empty();
  });
  // Known hosts are matched by pattern and key type, never by id.
  drop_repeated(
      p.known_hosts, [](const KnownHostBackup& k) { return k.host_pattern + "\n" + k.key_type; },
      [](const KnownHostBackup& k) {
        return "The " + k.key_type + " key of " + k.host_pattern + " was left out: the file holds another " +
               k.key_type + " key for " + k.host_pattern;
      },
      notes);
  std::erase_if(p.clips, [](const Clip& c) { return c.text.size() > 262144 || trim_white_space(c.text).empty(); });
  drop_repeated_ids(p.clips, "clip", first_line, notes);
  if (p.settings && (p.settings->update_check_interval_hours == 0 || !p.settings->update_base_url.starts_with("https://"))) {
    p.settings.reset();
    notes.emplace_back("The app settings in the file are not valid and were left out");
  }
  drop_repeated_ids(p.workspaces, "workspace", notes);
  return notes;
}

namespace {

// --- Matching ----------------------------------------------------------------

// The references of a workspace's tabs passed through `lookup`, which gives
// the id to use instead or nothing (the reference then stays as it is);
// terminal panes lose their session ids, which name sessions of another run.
using IdLookup = std::function<std::optional<Uuid>(ObjectKind, const Uuid&)>;

void remap_target(std::optional<SessionTarget>& target, const IdLookup& lookup) {
  if (!target) return;
  if (auto* host = std::get_if<SessionTarget::Host>(&target->kind)) {
    if (auto id = lookup(K::Host, host->host_id)) host->host_id = *id;
    if (host->account_id) {
      if (auto id = lookup(K::Account, *host->account_id)) host->account_id = *id;
    }
  }
}

void remap_pane(WorkspacePane& pane, const IdLookup& lookup) {
  if (auto* leaf = std::get_if<PaneLeaf>(&pane.node)) {
    remap_target(leaf->target, lookup);
    leaf->session_id.reset();
  } else if (auto* split = std::get_if<PaneSplit>(&pane.node)) {
    remap_pane(*split->a, lookup);
    remap_pane(*split->b, lookup);
  }
}

void remap_workspace(Workspace& workspace, const IdLookup& lookup) {
  auto dashboard = [&](Uuid& id) {
    if (auto found = lookup(K::Dashboard, id)) id = *found;
  };
  for (WorkspaceWindow& window : workspace.windows) {
    for (WorkspaceTab& tab : window.tabs) {
      if (auto* terminal = std::get_if<TerminalTab>(&tab.kind)) {
        remap_pane(terminal->layout, lookup);
        if (terminal->side_panel) remap_target(terminal->side_panel->pane.target, lookup);
      } else if (auto* files = std::get_if<FilesTab>(&tab.kind)) {
        for (auto& pane : files->panes) remap_target(pane.target, lookup);
      } else if (auto* board = std::get_if<DashboardTab>(&tab.kind)) {
        dashboard(board->dashboard_id);
      } else if (auto* placeholder = std::get_if<PlaceholderTab>(&tab.kind)) {
        remap_target(placeholder->target, lookup);
        if (placeholder->dashboard_id) dashboard(*placeholder->dashboard_id);
      }
    }
  }
}

using Entries = std::vector<std::pair<std::string, std::string>>;  // (id, key)

void match_records(ImportPlan& plan, ObjectKind kind, const Entries& file, const Entries& store, bool by_id) {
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

std::string credential_key(const CredentialBackup& c) {
  static constexpr std::string_view kWords[] = {"Password", "PrivateKey", "KeyFile", "Agent"};
  std::string identity;
  if (c.public_key) {
    const auto words = split_white_space(*c.public_key);
    identity = words.size() >= 2 ? words[0] + " " + words[1] : (words.empty() ? std::string() : words[0]);
  } else if (c.agent_fingerprint) {
    identity = *c.agent_fingerprint;
  } else if (c.key_path) {
    identity = *c.key_path;
  }
  return norm(c.label) + "|" + std::string(kWords[static_cast<std::size_t>(c.kind)]) + "|" + identity;
}

std::string host_key(const Host& h) { return norm(h.address) + "|" + std::to_string(h.port) + "|" + norm(h.name); }

std::map<std::string, std::string> group_paths(const std::vector<Group>& groups) {
  std::map<std::string, const Group*> by_id;
  for (const auto& g : groups) by_id.emplace(g.id.to_string(), &g);
  std::map<std::string, std::string> out;
  for (const auto& g : groups) {
    std::vector<std::string> names{norm(g.name)};
    const Group* at = &g;
    for (int depth = 0; depth < 1000 && at->parent_id; ++depth) {
      auto parent = by_id.find(at->parent_id->to_string());
      if (parent == by_id.end()) break;
      at = parent->second;
      names.push_back(norm(at->name));
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!path.empty()) path += '\x1f';
      path += *it;
    }
    out[g.id.to_string()] = path;
  }
  return out;
}

std::string group_display(const std::vector<Group>& groups, const Uuid& id) {
  std::vector<std::string> names;
  std::optional<Uuid> at = id;
  for (int depth = 0; depth < 1000 && at; ++depth) {
    auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == *at; });
    if (found == groups.end()) break;
    names.push_back(found->name);
    at = found->parent_id;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) out += (out.empty() ? "" : " / ") + *it;
  return out;
}

template <class T, class F>
Entries entries_of(const std::vector<T>& records, F key) {
  Entries out;
  for (const T& r : records) out.emplace_back(r.id.to_string(), key(r));
  return out;
}

template <class T>
std::string id_of(const T& record) {
  if constexpr (std::is_same_v<T, HighlightSet>) {
    return record.id;
  } else {
    return record.id.to_string();
  }
}

template <class T>
std::set<std::string> ids_of(const std::vector<T>& records) {
  std::set<std::string> out;
  for (const T& r : records) out.insert(id_of(r));
  return out;
}

void fill_ids(std::map<ObjectKind, std::set<std::string>>& ids, const BackupPayload& p) {
  ids[K::Group] = ids_of(p.groups);
  ids[K::Host] = ids_of(p.hosts);
  ids[K::Account] = ids_of(p.accounts);
  ids[K::Credential] = ids_of(p.credentials);
  ids[K::KnownHost] = ids_of(p.known_hosts);
  ids[K::Profile] = ids_of(p.profiles);
  ids[K::HighlightSet] = ids_of(p.highlight_sets);
  ids[K::Clip] = ids_of(p.clips);
  ids[K::Dashboard] = ids_of(p.dashboards);
  ids[K::Forward] = ids_of(p.forwards);
  ids[K::SyncPair] = ids_of(p.sync_pairs);
  ids[K::Settings] = p.settings ? std::set<std::string>{"settings"} : std::set<std::string>{};
  ids[K::Workspace] = ids_of(p.workspaces);
}

std::optional<std::string> matched(const ImportPlan& plan, ObjectKind kind, const std::string& id) {
  auto found = plan.matches.find({kind, id});
  if (found == plan.matches.end()) return std::nullopt;
  return found->second;
}

template <class T>
const T* find_by_id(const std::vector<T>& records, const std::string& id) {
  auto found = std::find_if(records.begin(), records.end(), [&](const T& r) { return id_of(r) == id; });
  return found == records.end() ? nullptr : &*found;
}

// --- Differences ---------------------------------------------------------------

struct Diff {
  std::vector<std::string> labels;
  void add_if(bool differs, const char* label) {
    if (differs && std::find(labels.begin(), labels.end(), label) == labels.end()) labels.emplace_back(label);
  }
};

std::string forward_name(const PortForward& f) {
  if (f.label && !f.label->empty()) return *f.label;
  if (f.target_host && f.target_port) {
    return f.bind_address + ":" + std::to_string(f.bind_port) + " \u2192 " + *f.target_host + ":" +
           std::to_string(*f.target_port);
  }
  return "SOCKS " + f.bind_address + ":" + std::to_string(f.bind_port);
}

std::string first_line(const Clip& c) {
  const std::string_view text = trim_white_space(c.text);
  const auto end = text.find('\n');
  return std::string(end == std::string_view::npos ? text : text.substr(0, end));
}

bool update_settings_differ(const ImportPlan& plan, NodeRef file_node, NodeRef local_node) {
  if (!plan.file->update_settings) return false;
  auto find = [](const std::optional<std::vector<UpdateSettingsRecord>>& list, const NodeRef& node) {
    if (list) {
      for (const auto& r : *list) {
        if (r.node == node) return r.settings;
      }
    }
    return UpdateSettings{};
  };
  return find(plan.file->update_settings, file_node) != find(plan.current->update_settings, local_node);
}

struct Describer {
  const ImportPlan& plan;

  std::optional<Uuid> tr(ObjectKind kind, const std::optional<Uuid>& id) const {
    return translate_reference(plan, kind, id);
  }

  template <class T, class F>
  void each(ObjectKind kind, const std::vector<T>& file, const std::vector<T>& local, bool keep_both, F describe) {
    for (const T& record : file) {
      ImportConflict item;
      item.kind = kind;
      item.id = id_of(record);
      item.keep_both = keep_both;
      const T* other = nullptr;
      if (auto local_id = matched(plan, kind, item.id)) other = find_by_id(local, *local_id);
      Diff diff;
      describe(record, other, item, diff);
      item.status = other == nullptr ? ConflictStatus::New
                                     : (diff.labels.empty() ? ConflictStatus::Same : ConflictStatus::Conflict);
      if (other != nullptr) item.differences = std::move(diff.labels);
      if (other == nullptr) item.existing_name.reset();
      plan_items().push_back(std::move(item));
    }
  }
  std::vector<ImportConflict>& plan_items() const { return const_cast<ImportPlan&>(plan).items; }

  void run() {
    const BackupPayload& f = *plan.file;
    const BackupPayload& c = *plan.current;
    each(K::Credential, f.credentials, c.credentials, true,
         [](const CredentialBackup& r, const CredentialBackup* o, ImportConflict& item, Diff& d) {
           item.name = r.label;
           item.detail = r.key_summary;
           if (!o) return;
           item.existing_name = o->label;
           d.add_if(r.label != o->label, "label");
           d.add_if(r.kind != o->kind, "type");
           std::string a = r.secret ? json::to_json(*r.secret) : std::string();
           std::string b = o->secret ? json::to_json(*o->secret) : std::string();
           d.add_if(a != b, "secret");
           secure_wipe(a);
           secure_wipe(b);
         });
    each(K::Profile, f.profiles, c.profiles, true,
         [](const TerminalProfile& r, const TerminalProfile* o, ImportConflict& item, Diff& d) {
           item.name = r.name;
           if (!o) return;
           item.existing_name = o->name;
           d.add_if(r.name != o->name, "name");
           TerminalProfile copy = r;
           copy.id = o->id;
           copy.is_default = o->is_default;
           copy.name = o->name;
           d.add_if(!(copy == *o), "appearance");
         });
    each(K::HighlightSet, f.highlight_sets, c.highlight_sets, true,
         [](const HighlightSet& r, const HighlightSet* o, ImportConflict& item, Diff& d) {
           item.name = r.name;
           if (!o) return;
           item.existing_name = o->name;
           d.add_if(r.name != o->name, "name");
           d.add_if(r.rules != o->rules, "rules");
         });
    each(K::Group, f.groups, c.groups, true, [&](const Group& r, const Group* o, ImportConflict& item, Diff& d) {
      item.name = r.name;
      item.detail = group_display(f.groups, r.id);
      if (!o) return;
      item.existing_name = group_display(c.groups, o->id);
      d.add_if(r.name != o->name, "name");
      d.add_if(tr(K::Group, r.parent_id) != o->parent_id, "parent group");
      d.add_if(r.defaults.username != o->defaults.username, "username");
      d.add_if(tr(K::Credential, r.defaults.credential_id) != o->defaults.credential_id, "credential");
      d.add_if(tr(K::Host, r.defaults.jump_host_id) != o->defaults.jump_host_id, "jump host");
      d.add_if(tr(K::Profile, r.defaults.profile_id) != o->defaults.profile_id, "profile");
      d.add_if(r.color != o->color, "colour");
      d.add_if(update_settings_differ(plan, NodeRef::group(r.id), NodeRef::group(o->id)), "update settings");
    });
    each(K::Host, f.hosts, c.hosts, true, [&](const Host& r, const Host* o, ImportConflict& item, Diff& d) {
      item.name = r.name;
      item.detail = (r.overrides.username ? *r.overrides.username + "@" : std::string()) + r.address + ":" +
                    std::to_string(r.port);
      if (!o) return;
      item.existing_name = o->name;
      d.add_if(r.name != o->name, "name");
      d.add_if(r.address != o->address, "address");
      d.add_if(r.port != o->port, "port");
      d.add_if(tr(K::Group, r.group_id) != o->group_id, "group");
      d.add_if(r.overrides.username != o->overrides.username, "username");
      d.add_if(tr(K::Credential, r.overrides.credential_id) != o->overrides.credential_id, "credential");
      d.add_if(tr(K::Host, r.overrides.jump_host_id) != o->overrides.jump_host_id, "jump host");
      d.add_if(tr(K::Profile, r.overrides.profile_id) != o->overrides.profile_id, "profile");
      d.add_if(r.tags != o->tags, "tags");
      d.add_if(r.color != o->color || r.icon != o->icon, "colour or icon");
      d.add_if(r.start_directory != o->start_directory, "start folder");
      d.add_if(r.monitoring != o->monitoring, "monitoring");
      d.add_if(tr(K::Account, r.monitor_account_id) != o->monitor_account_id, "monitor as");
      d.add_if(json::to_json(r.service_links) != json::to_json(o->service_links), "service links");
      d.add_if(r.notes != o->notes, "notes");
      d.add_if(update_settings_differ(plan, NodeRef::host(r.id), NodeRef::host(o->id)), "update settings");
    });
    // An account whose owner has no counterpart is compared with its own
    // owner id, so it shows as a conflict on "owner" rather than as the
    // same record (which a merge would drop).
    each(K::Account, f.accounts, c.accounts, true, [&](const Account& r, const Account* o, ImportConflict& item, Diff& d) {
      item.name = r.label;
      std::string owner;
      if (r.owner.is_host()) {
        if (const Host* h = find_by_id(f.hosts, r.owner.id.to_string())) owner = h->name;
      } else if (const Group* g = find_by_id(f.groups, r.owner.id.to_string())) {
        owner = "group " + g->name;
      }
      item.detail = r.username + " on " + owner;
      if (!o) return;
      item.existing_name = o->label;
      const auto owner_id = tr(r.owner.is_host() ? K::Host : K::Group, r.owner.id).value_or(r.owner.id);
      d.add_if(r.label != o->label, "label");
      d.add_if(r.username != o->username, "username");
      d.add_if(tr(K::Credential, r.credential_id) != o->credential_id, "credential");
      d.add_if(r.role != o->role, "role");
      d.add_if(r.owner.kind != o->owner.kind || owner_id != o->owner.id, "owner");
    });
    each(K::KnownHost, f.known_hosts, c.known_hosts, false,
         [](const KnownHostBackup& r, const KnownHostBackup* o, ImportConflict& item, Diff& d) {
           item.name = r.host_pattern;
           item.detail = r.key_type + " " + r.fingerprint;
           if (!o) return;
           item.existing_name = o->host_pattern + " " + o->key_type;
           d.add_if(r.fingerprint != o->fingerprint, "fingerprint");
         });
    each(K::Dashboard, f.dashboards, c.dashboards, true,
         [&](const Dashboard& r, const Dashboard* o, ImportConflict& item, Diff& d) {
           item.name = r.name;
           item.detail = std::to_string(r.tiles.size()) + " tiles";
           if (!o) return;
           item.existing_name = o->name;
           d.add_if(r.name != o->name, "name");
           d.add_if(r.view != o->view, "view");
           auto tiles = translated_tiles(r.tiles);
           bool differ = tiles.size() != o->tiles.size();
           for (std::size_t i = 0; !differ && i < tiles.size(); ++i) {
             DashboardTile a = tiles[i];
             a.id = o->tiles[i].id;
             differ = !(a == o->tiles[i]);
           }
           d.add_if(differ, "tiles");
         });
    each(K::Forward, f.forwards, c.forwards, true,
         [&](const PortForward& r, const PortForward* o, ImportConflict& item, Diff& d) {
           item.name = forward_name(r);
           if (const Host* h = find_by_id(f.hosts, r.host_id.to_string())) item.detail = h->name;
           if (!o) return;
           item.existing_name = forward_name(*o);
           d.add_if(tr(K::Host, r.host_id).value_or(r.host_id) != o->host_id, "host");
           d.add_if(r.label != o->label, "label");
           d.add_if(r.kind != o->kind || r.bind_address != o->bind_address || r.bind_port != o->bind_port,
                    "listen address");
           d.add_if(r.target_host != o->target_host || r.target_port != o->target_port, "destination");
           d.add_if(r.auto_start != o->auto_start, "auto-start");
           d.add_if(tr(K::Account, r.account_id) != o->account_id, "account");
         });
    each(K::SyncPair, f.sync_pairs, c.sync_pairs, true,
         [&](const SyncPair& r, const SyncPair* o, ImportConflict& item, Diff& d) {
           item.name = r.name;
           item.detail = r.local_path + " \u2194 " + r.remote_path;
           if (!o) return;
           item.existing_name = o->name;
           d.add_if(r.local_path != o->local_path || r.remote_path != o->remote_path, "folders");
           SyncPair copy = r;
           copy.id = o->id;
           copy.initialized = o->initialized;
           copy.local_path = o->local_path;
           copy.remote_path = o->remote_path;
           copy.host_id = tr(K::Host, r.host_id).value_or(r.host_id);
           copy.account_id = tr(K::Account, r.account_id);
           d.add_if(!(copy == *o), "settings");
         });
    each(K::Clip, f.clips, c.clips, true, [&](const Clip& r, const Clip* o, ImportConflict& item, Diff& d) {
      item.name = first_line(r);
      if (r.host_id) {
        if (const Host* h = find_by_id(f.hosts, r.host_id->to_string())) item.detail = h->name;
      }
      if (!o) return;
      item.existing_name = first_line(*o);
      d.add_if(r.text != o->text, "text");
      d.add_if(r.label != o->label, "label");
      d.add_if(r.pinned != o->pinned || r.run_on_send != o->run_on_send, "options");
      d.add_if(tr(K::Host, r.host_id) != o->host_id, "host");
    });
    if (f.settings) {
      ImportConflict item;
      item.kind = K::Settings;
      item.id = "settings";
      item.name = "App settings";
      item.status = ConflictStatus::New;
      if (c.settings) {
        item.existing_name = "App settings";
        const bool differ = !(*f.settings == *c.settings);
        item.status = differ ? ConflictStatus::Conflict : ConflictStatus::Same;
        if (differ) item.differences.emplace_back("values");
      }
      plan_items().push_back(std::move(item));
    }
    each(K::Workspace, f.workspaces, c.workspaces, true,
         [&](const Workspace& r, const Workspace* o, ImportConflict& item, Diff& d) {
           item.name = r.name;
           std::size_t tabs = 0;
           for (const auto& w : r.windows) tabs += w.tabs.size();
           item.detail = std::to_string(r.windows.size()) + (r.windows.size() == 1 ? " window, " : " windows, ") +
                         std::to_string(tabs) + (tabs == 1 ? " tab" : " tabs");
           if (!o) return;
           item.existing_name = o->name;
           d.add_if(r.name != o->name, "name");
           Workspace copy = r;
           remap_workspace(copy, [&](ObjectKind kind, const Uuid& id) { return tr(kind, id); });
           d.add_if(json::to_json(copy.windows) != json::to_json(o->windows), "layout");
         });
  }

  std::vector<DashboardTile> translated_tiles(const std::vector<DashboardTile>& tiles) const {
    std::vector<DashboardTile> out;
    for (DashboardTile tile : tiles) {
      bool kept = true;
      std::visit(
          [&](auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, TileHost>) {
              auto id = tr(K::Host, target.host_id);
              kept = id.has_value();
              if (id) target.host_id = *id;
            } else {
              auto id = tr(K::Group, target.group_id);
              kept = id.has_value();
              if (id) target.group_id = *id;
            }
          },
          tile.target.value);
      if (kept) out.push_back(std::move(tile));
    }
    return out;
  }
};

}  // namespace

std::optional<Uuid> translate_reference(const ImportPlan& plan, ObjectKind kind, const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  const std::string text = id->to_string();
  if (auto local = matched(plan, kind, text)) {
    auto parsed = Uuid::parse(*local);
    return parsed ? std::optional<Uuid>(*parsed) : std::nullopt;
  }
  if (auto found = plan.file_ids.find(kind); found != plan.file_ids.end() && found->second.contains(text)) return id;
  if (auto found = plan.local_ids.find(kind); found != plan.local_ids.end()) {
    return found->second.contains(text) ? id : std::nullopt;
  }
  return std::nullopt;
}

ImportPlan plan_backup_import(const BackupPayload& file, const BackupPayload& current) {
  ImportPlan plan;
  plan.file = &file;
  plan.current = &current;
  fill_ids(plan.file_ids, file);
  fill_ids(plan.local_ids, current);
  auto named = [](const auto& r) { return norm(r.name); };
  match_records(plan, K::Credential, entries_of(file.credentials, credential_key),
                entries_of(current.credentials, credential_key), true);
  match_records(plan, K::Profile, entries_of(file.profiles, named), entries_of(current.profiles, named), true);
  Entries file_sets, local_sets;
  for (const auto& s : file.highlight_sets) file_sets.emplace_back(s.id, norm(s.name));
  for (const auto& s : current.highlight_sets) local_sets.emplace_back(s.id, norm(s.name));
  match_records(plan, K::HighlightSet, file_sets, local_sets, true);
  const auto file_paths = group_paths(file.groups), local_paths = group_paths(current.groups);
  match_records(plan, K::Group, entries_of(file.groups, [&](const Group& g) { return file_paths.at(g.id.to_string()); }),
                entries_of(current.groups, [&](const Group& g) { return local_paths.at(g.id.to_string()); }), true);
  match_records(plan, K::Host, entries_of(file.hosts, host_key), entries_of(current.hosts, host_key), true);
  auto known_key = [](const KnownHostBackup& k) { return k.host_pattern + "|" + k.key_type; };
  match_records(plan, K::KnownHost, entries_of(file.known_hosts, known_key), entries_of(current.known_hosts, known_key),
                false);
  match_records(plan, K::Dashboard, entries_of(file.dashboards, named), entries_of(current.dashboards, named), true);
  // References in the keys below go through the matches made so far.
  auto host_ref = [&](const Uuid& id) { return text_of(translate_reference(plan, K::Host, id).value_or(id)); };
  auto owner_text = [&](const NodeRef& owner, bool file_side) {
    const Uuid id = file_side ? translate_reference(plan, owner.is_host() ? K::Host : K::Group, owner.id).value_or(owner.id)
                              : owner.id;
    return (owner.is_host() ? "h:" : "g:") + id.to_string();
  };
  match_records(plan, K::Account,
                entries_of(file.accounts, [&](const Account& a) { return owner_text(a.owner, true) + "|" + norm(a.label); }),
                entries_of(current.accounts, [&](const Account& a) { return owner_text(a.owner, false) + "|" + norm(a.label); }),
                true);
  auto forward_key = [](const std::string& host, const PortForward& f) {
    static constexpr std::string_view kWords[] = {"Local", "Remote", "Dynamic"};
    return host + "|" + std::string(kWords[static_cast<std::size_t>(f.kind)]) + "|" + f.bind_address + "|" +
           std::to_string(f.bind_port);
  };
  match_records(plan, K::Forward,
                entries_of(file.forwards, [&](const PortForward& f) { return forward_key(host_ref(f.host_id), f); }),
                entries_of(current.forwards, [&](const PortForward& f) { return forward_key(f.host_id.to_string(), f); }),
                true);
  match_records(plan, K::SyncPair,
                entries_of(file.sync_pairs, [&](const SyncPair& p) { return host_ref(p.host_id) + "|" + norm(p.name); }),
                entries_of(current.sync_pairs, [&](const SyncPair& p) { return p.host_id.to_string() + "|" + norm(p.name); }),
                true);
  auto clip_host = [&](const std::optional<Uuid>& id) { return id ? host_ref(*id) : std::string(); };
  match_records(plan, K::Clip, entries_of(file.clips, [&](const Clip& c) { return clip_host(c.host_id) + "|" + c.text; }),
                entries_of(current.clips, [&](const Clip& c) { return text_of(c.host_id) + "|" + c.text; }), true);
  if (file.settings && current.settings) plan.matches[{K::Settings, "settings"}] = "settings";
  match_records(plan, K::Workspace, entries_of(file.workspaces, named), entries_of(current.workspaces, named), true);
  Describer{plan}.run();
  return plan;
}

namespace {

// --- Apply ---------------------------------------------------------------------

enum class Action : std::uint8_t { Keep, Add, Replace };
struct Resolution {
  Action action = Action::Keep;
  std::string target;   // the id the record has in the store afterwards
  bool copy = false;    // a second record beside the store's (keepBoth), with a name of its own
  bool branch = false;  // a new record standing for a store one: what hangs under it comes new too
};

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string unique_name(const std::string& name, std::vector<std::string>& taken) {
  auto free = [&](const std::string& candidate) {
    return std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return same_name(t, candidate); });
  };
  std::string out = name;
  if (!free(out)) {
    out = name + " (imported)";
    for (int n = 2; !free(out); ++n) out = name + " (imported " + std::to_string(n) + ")";
  }
  taken.push_back(out);
  return out;
}

template <class T, class F>
std::vector<std::string> names_of(const std::vector<T>& records, F name) {
  std::vector<std::string> out;
  for (const T& r : records) out.push_back(name(r));
  return out;
}

std::uint32_t& count_of(BackupCounts& counts, ObjectKind kind) {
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
void count(BackupCounts& counts, ObjectKind kind) { ++count_of(counts, kind); }

struct Applier {
  const ImportPlan& plan;
  const std::map<Key, ImportChoice>& decisions;
  ImportChoice default_choice;
  std::int64_t now;
  std::map<Key, Resolution> resolutions;
  AppliedImport out;

  void resolve() {
    for (const ImportConflict& item : plan.items) {
      Resolution r;
      const auto local = matched(plan, item.kind, item.id);
      const bool id_taken = plan.local_ids.at(item.kind).contains(item.id);
      auto fresh = [&] { return item.kind == K::HighlightSet ? "user:" + Uuid::v4().to_string() : Uuid::v4().to_string(); };
      if (item.status == ConflictStatus::New) {
        r.action = Action::Add;
        r.target = id_taken ? fresh() : item.id;
      } else if (item.status == ConflictStatus::Same) {
        r.target = *local;
      } else {
        auto decided = decisions.find({item.kind, item.id});
        ImportChoice choice = decided != decisions.end() ? decided->second : default_choice;
        if (choice == ImportChoice::KeepBoth && !item.keep_both) choice = ImportChoice::Skip;
        r.target = *local;
        if (choice == ImportChoice::Replace) {
          r.action = Action::Replace;
        } else if (choice == ImportChoice::KeepBoth) {
          r.action = Action::Add;
          r.copy = true;
          r.branch = true;
          r.target = fresh();
        }
      }
      if (r.action == Action::Keep) ++out.outcome.unchanged;
      if (r.action == Action::Add) count(out.outcome.added, item.kind);
      if (r.action == Action::Replace) count(out.outcome.replaced, item.kind);
      resolutions[{item.kind, item.id}] = std::move(r);
    }
    follow_new_branches();
  }

  // A record under a copy (a sub-group of a copied group; an account of a
  // copied host or group; a forward, sync pair or clip of a copied host)
  // belongs to the copy: it comes new, with a fresh id and its own name,
  // even where it matched a store record.
  void follow_new_branches() {
    const BackupPayload& f = *plan.file;
    auto under_branch = [&](ObjectKind kind, const std::optional<Uuid>& parent) {
      const Resolution* r = parent ? resolution(kind, parent->to_string()) : nullptr;
      return r != nullptr && r->branch;
    };
    auto take_new = [&](ObjectKind kind, const std::string& id) {
      Resolution& r = resolutions[{kind, id}];
      if (r.branch) return false;
      if (r.action == Action::Keep) --out.outcome.unchanged;
      if (r.action == Action::Replace) --count_of(out.outcome.replaced, kind);
      if (r.action != Action::Add) count(out.outcome.added, kind);
      r.action = Action::Add;
      r.branch = true;
      if (plan.local_ids.at(kind).contains(r.target)) r.target = Uuid::v4().to_string();
      return true;
    };
    // Sub-groups, however deep, until nothing changes (a cycle ends too).
    for (bool changed = true; changed;) {
      changed = false;
      for (const Group& g : f.groups) {
        if (under_branch(K::Group, g.parent_id) && resolution(K::Group, g.id.to_string()) != nullptr) {
          changed = take_new(K::Group, g.id.to_string()) || changed;
        }
      }
    }
    for (const Account& a : f.accounts) {
      if (under_branch(a.owner.is_host() ? K::Host : K::Group, a.owner.id) && resolution(K::Account, a.id.to_string())) {
        take_new(K::Account, a.id.to_string());
      }
    }
    auto follow_host = [&](ObjectKind kind, const auto& records) {
      for (const auto& record : records) {
        std::optional<Uuid> host = record.host_id;
        if (under_branch(K::Host, host) && resolution(kind, record.id.to_string())) take_new(kind, record.id.to_string());
      }
    };
    follow_host(K::Forward, f.forwards);
    follow_host(K::SyncPair, f.sync_pairs);
    follow_host(K::Clip, f.clips);
  }

  const Resolution* resolution(ObjectKind kind, const std::string& id) const {
    auto found = resolutions.find({kind, id});
    return found == resolutions.end() ? nullptr : &found->second;
  }

  // Where a reference of a written record points afterwards: the record the
  // file's one became, or the store's own; nothing when neither holds it.
  std::optional<Uuid> ref(ObjectKind kind, const std::optional<Uuid>& id) const {
    if (!id) return std::nullopt;
    if (const Resolution* r = resolution(kind, id->to_string())) {
      auto parsed = Uuid::parse(r->target);
      return parsed ? std::optional<Uuid>(*parsed) : std::nullopt;
    }
    if (plan.local_ids.at(kind).contains(id->to_string())) return id;
    return std::nullopt;
  }
  Uuid target_uuid(const Resolution& r) const { return Uuid::parse(r.target).value_or(Uuid::v4()); }

  template <class T, class F>
  void write(ObjectKind kind, const std::vector<T>& records, std::vector<T>& into, F fix) {
    for (const T& record : records) {
      const Resolution* r = resolution(kind, id_of(record));
      if (r == nullptr || r->action == Action::Keep) continue;
      T copy = record;
      if (fix(copy, *r)) into.push_back(std::move(copy));
    }
  }

  void build() {
    const BackupPayload& f = *plan.file;
    const BackupPayload& c = *plan.current;
    RestoreSet& set = out.set;
    auto group_names = names_of(c.groups, [](const Group& g) { return g.name; });
    auto host_names = names_of(c.hosts, [](const Host& h) { return h.name; });
    auto credential_names = names_of(c.credentials, [](const CredentialBackup& x) { return x.label; });
    auto profile_names = names_of(c.profiles, [](const TerminalProfile& p) { return p.name; });
    auto set_names = names_of(c.highlight_sets, [](const HighlightSet& h) { return h.name; });
    auto dashboard_names = names_of(c.dashboards, [](const Dashboard& d) { return d.name; });
    auto pair_names = names_of(c.sync_pairs, [](const SyncPair& p) { return p.name; });
    auto workspace_names = names_of(c.workspaces, [](const Workspace& w) { return w.name; });

    // A record that replaces the store's own keeps its place in the tree,
    // and a host its creation time and password-login switch: the file says
    // what the record is, not where the user has put it since.
    write(K::Group, f.groups, set.groups, [&](Group& g, const Resolution& r) {
      g.id = target_uuid(r);
      if (r.action == Action::Replace) {
        if (const Group* own = find_by_id(c.groups, r.target)) g.sort_order = own->sort_order;
      }
      g.parent_id = ref(K::Group, g.parent_id);
      g.defaults.credential_id = ref(K::Credential, g.defaults.credential_id);
      g.defaults.jump_host_id = ref(K::Host, g.defaults.jump_host_id);
      g.defaults.profile_id = ref(K::Profile, g.defaults.profile_id);
      if (r.copy) g.name = unique_name(g.name, group_names);
      return true;
    });
    write(K::Host, f.hosts, set.hosts, [&](Host& h, const Resolution& r) {
      h.id = target_uuid(r);
      if (r.action == Action::Replace) {
        if (const Host* own = find_by_id(c.hosts, r.target)) {
          h.sort_order = own->sort_order;
          h.created_at = own->created_at;
          h.password_login_off_at = own->password_login_off_at;
        }
      }
      h.group_id = ref(K::Group, h.group_id);
      h.overrides.credential_id = ref(K::Credential, h.overrides.credential_id);
      h.overrides.jump_host_id = ref(K::Host, h.overrides.jump_host_id);
      h.overrides.profile_id = ref(K::Profile, h.overrides.profile_id);
      h.monitor_account_id = ref(K::Account, h.monitor_account_id);
      h.updated_at = now;
      if (r.copy) h.name = unique_name(h.name, host_names);
      return true;
    });
    write(K::Account, f.accounts, set.accounts, [&](Account& a, const Resolution& r) {
      auto owner = ref(a.owner.is_host() ? K::Host : K::Group, a.owner.id);
      if (!owner) return false;
      a.id = target_uuid(r);
      a.owner.id = *owner;
      a.credential_id = ref(K::Credential, a.credential_id);
      if (r.copy) {
        std::vector<std::string> taken;
        for (const auto& other : c.accounts) {
          if (other.owner == a.owner) taken.push_back(other.label);
        }
        a.label = unique_name(a.label, taken);
      }
      return true;
    });
    for (const CredentialBackup& record : f.credentials) {
      const Resolution* r = resolution(K::Credential, record.id.to_string());
      if (r == nullptr || r->action == Action::Keep) continue;
      CredentialBackup copy = clone_credential(record);
      copy.id = target_uuid(*r);
      if (r->copy) copy.label = unique_name(copy.label, credential_names);
      set.credentials.push_back(std::move(copy));
    }
    // Whatever the file says, a key that came in from a file was never
    // approved on this computer: it is stored as imported.
    write(K::KnownHost, f.known_hosts, set.known_hosts, [&](KnownHostBackup& k, const Resolution& r) {
      k.id = target_uuid(r);
      k.source = "imported";
      return true;
    });
    write(K::Profile, f.profiles, set.profiles, [&](TerminalProfile& p, const Resolution& r) {
      p.id = target_uuid(r);
      const TerminalProfile* local = r.action == Action::Replace ? find_by_id(c.profiles, r.target) : nullptr;
      p.is_default = local != nullptr && local->is_default;
      if (r.copy) p.name = unique_name(p.name, profile_names);
      return true;
    });
    write(K::Clip, f.clips, set.clips, [&](Clip& clip, const Resolution& r) {
      clip.id = target_uuid(r);
      clip.host_id = ref(K::Host, clip.host_id);
      return true;
    });
    write(K::Forward, f.forwards, set.forwards, [&](PortForward& fw, const Resolution& r) {
      auto host = ref(K::Host, fw.host_id);
      if (!host) return false;
      fw.id = target_uuid(r);
      fw.host_id = *host;
      fw.account_id = ref(K::Account, fw.account_id);
      return true;
    });
    write(K::SyncPair, f.sync_pairs, set.sync_pairs, [&](SyncPair& p, const Resolution& r) {
      auto host = ref(K::Host, p.host_id);
      if (!host) return false;
      p.id = target_uuid(r);
      p.host_id = *host;
      p.account_id = ref(K::Account, p.account_id);
      p.initialized = false;
      if (r.copy) p.name = unique_name(p.name, pair_names);
      return true;
    });
    write(K::Workspace, f.workspaces, set.workspaces, [&](Workspace& w, const Resolution& r) {
      w.id = target_uuid(r);
      w.automatic = false;
      w.updated_at = now;
      remap_workspace(w, [&](ObjectKind kind, const Uuid& id) { return ref(kind, id); });
      if (r.copy) w.name = unique_name(w.name, workspace_names);
      return true;
    });
    // Highlight sets and dashboards live as whole lists in one settings row.
    auto merged = [&](ObjectKind kind, const auto& local, const auto& file, auto& names, auto fix) {
      using T = typename std::decay_t<decltype(local)>::value_type;
      std::vector<T> list = local;
      bool changed = false;
      for (const T& record : file) {
        const Resolution* r = resolution(kind, id_of(record));
        if (r == nullptr || r->action == Action::Keep) continue;
        T copy = record;
        fix(copy, *r);
        if (r->copy) copy.name = unique_name(copy.name, names);
        auto same = std::find_if(list.begin(), list.end(), [&](const T& x) { return id_of(x) == r->target; });
        if (r->action == Action::Replace && same != list.end()) {
          *same = std::move(copy);
        } else {
          list.push_back(std::move(copy));
        }
        changed = true;
      }
      return changed ? std::optional<std::vector<T>>(std::move(list)) : std::nullopt;
    };
    set.highlight_sets = merged(K::HighlightSet, c.highlight_sets, f.highlight_sets, set_names,
                                [](HighlightSet& h, const Resolution& r) { h.id = r.target; });
    set.dashboards = merged(K::Dashboard, c.dashboards, f.dashboards, dashboard_names, [&](Dashboard& d, const Resolution& r) {
      d.id = target_uuid(r);
      d.tiles = Describer{plan}.translated_tiles(d.tiles);
    });
    if (const Resolution* r = resolution(K::Settings, "settings"); r != nullptr && r->action != Action::Keep) {
      set.app = f.settings;
    }
    for (const DeploymentRecord& d : f.key_deployments) {
      DeploymentRecord copy = d;
      auto credential = ref(K::Credential, d.credential_id);
      auto host = ref(K::Host, d.host_id);
      if (!credential || !host) continue;
      copy.credential_id = *credential;
      copy.host_id = *host;
      copy.account_id = ref(K::Account, d.account_id);
      copy.previous_credential_id = ref(K::Credential, d.previous_credential_id);
      set.key_deployments.push_back(std::move(copy));
      ++out.outcome.added.key_deployments;
    }
    if (f.update_settings) {
      for (const UpdateSettingsRecord& entry : *f.update_settings) {
        const Resolution* r = resolution(entry.node.is_host() ? K::Host : K::Group, entry.node.id.to_string());
        if (r == nullptr || r->action == Action::Keep) continue;
        set.update_settings.push_back({NodeRef{entry.node.kind, target_uuid(*r)}, entry.settings});
      }
    }
    set.activity = f.activity;
    out.outcome.added.activity = static_cast<std::uint32_t>(f.activity.size());
  }
};

}  // namespace

AppliedImport apply_backup(const ImportPlan& plan, const std::map<Key, ImportChoice>& decisions,
                           ImportChoice default_choice, std::int64_t now) {
  Applier applier{plan, decisions, default_choice, now, {}, {}};
  applier.resolve();
  applier.build();
  return std::move(applier.out);
}

namespace {

struct LoadedSource {
  BackupHeader header;
  BackupPayload payload;
  std::vector<std::string> notes;
};

tl::expected<LoadedSource, CoreError> load_import_source(const std::string& path, std::optional<SecretBuffer>& passphrase) {
  auto bytes = read_backup_file(path);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  auto opened = read_backup(*bytes, passphrase ? &*passphrase : nullptr);
  if (passphrase) passphrase->reset();
  secure_wipe(*bytes);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  LoadedSource source{std::move(opened->header), std::move(opened->payload), {}};
  source.notes = validate_backup_payload(source.payload);
  return source;
}

void publish_import_events(const ModuleContext& context) {
  for (EventKind kind : {EventKind::TreeChanged, EventKind::AccountsChanged, EventKind::CredentialsChanged,
                         EventKind::KeyDeploymentsChanged, EventKind::KnownHostsChanged, EventKind::ProfilesChanged,
                         EventKind::HighlightSetsChanged, EventKind::DashboardsChanged}) {
    context.publish(Event(kind));
  }
  context.publish(Event(EventKind::ClipsChanged, ClipsChanged{std::nullopt}));
  for (EventKind kind : {EventKind::ForwardsChanged, EventKind::SyncPairsChanged, EventKind::ActivityCleared}) {
    context.publish(Event(kind));
  }
}

std::string import_summary(ImportMode mode, const std::string& path, const ImportOutcome& outcome) {
  std::string summary = std::string(mode == ImportMode::Merge ? "Imported the backup" : "Replaced everything from the backup") +
                        " " + path + ": added " + backup_counts_text(outcome.added);
  if (const std::string replaced = backup_counts_text(outcome.replaced); replaced != "nothing") {
    summary += "; replaced " + replaced;
  }
  if (!outcome.skipped.empty()) summary += "; " + std::to_string(outcome.skipped.size()) + " skipped";
  return summary;
}

ActivityRow import_activity(const ModuleContext& context, const ImportBackupInput& input, const ImportOutcome& outcome) {
  json::Value::Object detail;
  detail.push_back({"added", backup_counts_value(outcome.added)});
  detail.push_back({"deleted", backup_counts_value(outcome.deleted)});
  detail.push_back({"mode", json::Value(mode_text(input.mode))});
  detail.push_back({"path", json::Value(input.path)});
  detail.push_back({"replaced", backup_counts_value(outcome.replaced)});
  detail.push_back({"skipped", json::Value(outcome.skipped.size())});
  detail.push_back({"unchanged", json::Value(outcome.unchanged)});
  ActivityRow row;
  row.at = context.clock().system_ms();
  row.kind = ActivityKind::BackupImported;
  row.summary = import_summary(input.mode, input.path, outcome);
  row.detail = json::to_json(json::Value(std::move(detail)));
  return row;
}

}  // namespace

tl::expected<ImportPreview, CoreError> preview_backup_import(const ModuleContext& context, ImportSource& source) {
  auto store = context.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto loaded = load_import_source(source.path, source.passphrase);
  if (!loaded) return tl::unexpected(std::move(loaded.error()));
  auto current = export_all(**store, true);
  if (!current) return tl::unexpected(std::move(current.error()));
  ImportPlan plan = plan_backup_import(loaded->payload, *current);
  ImportPreview preview;
  preview.file = backup_info_from_header(loaded->header, source.path);
  preview.counts = count_backup_payload(loaded->payload);
  preview.items = std::move(plan.items);
  preview.replace_deletes = replace_deletion_counts(*current, loaded->header.categories);
  preview.notes = std::move(loaded->notes);
  return preview;
}

tl::expected<ImportOutcome, CoreError> import_backup_file(const ModuleContext& context, ImportBackupInput& input,
                                                          const std::function<bool()>& after_write) {
  auto store = context.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto loaded = load_import_source(input.path, input.passphrase);
  if (!loaded) return tl::unexpected(std::move(loaded.error()));
  auto current = export_all(**store, true);
  if (!current) return tl::unexpected(std::move(current.error()));
  const auto& categories = loaded->header.categories;
  const bool replace = input.mode == ImportMode::ReplaceAll;
  const BackupPayload view = replace ? payload_without_categories(*current, categories) : clone_payload(*current);
  std::map<Key, ImportChoice> decisions;
  for (const ImportDecision& d : input.decisions) decisions[{d.kind, d.id}] = d.choice;
  const ImportPlan plan = plan_backup_import(loaded->payload, view);
  AppliedImport applied = apply_backup(plan, decisions, input.default_choice, context.clock().system_ms());
  if (replace) {
    applied.set.categories = categories;
    applied.outcome.deleted = replace_deletion_counts(*current, categories);
    applied.set.replace_update_settings =
        loaded->payload.update_settings.has_value() && has_category(categories, BackupCategory::Hosts);
    if (has_category(categories, BackupCategory::Workspaces)) applied.set.workspace_settings = loaded->payload.workspace_settings;
  }
  applied.outcome.skipped = std::move(loaded->notes);
  // Runners of what is being replaced stop first: one that went on would
  // plan with records and snapshots the write takes away.
  context.notify_inventory(InventoryNotice{InventoryNotice::Kind::Restoring, {}, std::nullopt});
  // The entry goes in with the records: a restore that committed is never
  // left without its trace, whatever stops the program afterwards.
  auto recorded = restore_all(**store, applied.set, import_activity(context, input, applied.outcome));
  if (!recorded) return tl::unexpected(std::move(recorded.error()));
  if (after_write && !after_write()) return tl::unexpected(CoreError::internal("the import was stopped after its write"));

  // Applied from here on: a failing repair below is a warning, not a failure.
  if (auto repaired = repair_links(**store); !repaired) {
    kImportLog.warn("repairing links after an import: " + repaired.error().message());
    applied.outcome.skipped.push_back("Some group or jump-host links could not be checked after the import");
  }
  auto hosts = list_hosts(**store);
  if (!hosts) return tl::unexpected(std::move(hosts.error()));
  std::vector<Uuid> gone;
  for (const Host& before : current->hosts) {
    if (std::none_of(hosts->begin(), hosts->end(), [&](const Host& h) { return h.id == before.id; })) {
      gone.push_back(before.id);
    }
  }
  publish_import_events(context);
  if (applied.set.app) {
    auto settings = load_app_settings(**store);
    if (!settings) return tl::unexpected(std::move(settings.error()));
    context.settings().replace(*settings);
    context.publish(Event(EventKind::SettingsChanged, std::move(*settings)));
  }
  context.publish(Event(EventKind::UpdateSettingsChanged));
  // The engine follows: forwards of hosts that went stop, and every module
  // re-reads what it works on (the updates schedule, monitors, sync pairs,
  // the backup schedule).
  if (!gone.empty()) context.notify_inventory(InventoryNotice{InventoryNotice::Kind::GroupDeleted, std::move(gone), std::nullopt});
  if (applied.set.app) context.notify_inventory(InventoryNotice{InventoryNotice::Kind::SettingsChanged, {}, std::nullopt});
  context.notify_inventory(InventoryNotice{InventoryNotice::Kind::Restored, {}, std::nullopt});
  context.publish(Event(EventKind::ActivityAdded, ActivityAdded{std::move(*recorded)}));
  return std::move(applied.outcome);
}

}  // namespace qor
