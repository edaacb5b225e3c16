// The whole-store read behind backup files and the one-transaction restore.

#include "qor/backup/backup_rows.hpp"

#include <sodium.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "qor/backup/backup_format.hpp"
#include "qor/base/text.hpp"
#include "qor/forward/forward_rows.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/codec.hpp"
#include "qor/metrics/dashboard_rows.hpp"
#include "qor/session/profile_rows.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/store/sql_rows.hpp"
#include "qor/sync/sync_rows.hpp"
#include "qor/updates/update_rows.hpp"
#include "qor/workspace/workspace_layout.hpp"
#include "qor/workspace/workspace_rows.hpp"

namespace qor {
namespace {

using sql::RowReader;
using sql::run;

template <class E>
std::string enum_text(E value) {
  return std::string(json_enum_names(value)[static_cast<std::size_t>(value)]);
}

template <class E>
E enum_from_text(std::string_view text, E fallback) {
  const auto names = json_enum_names(fallback);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return fallback;
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// The JSON of a secret lives only as long as its statement.
struct WipedJson {
  std::string text;
  ~WipedJson() { sodium_memzero(text.data(), text.capacity()); }
};

sql::Result<KnownHostBackup> known_host_from_row(const sql::Statement& row) {
  RowReader r(row);
  KnownHostBackup k{r.uuid(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.i64(6)};
  return r.finish(std::move(k));
}

sql::Result<DeploymentRecord> deployment_from_row(const sql::Statement& row) {
  RowReader r(row);
  DeploymentRecord d;
  d.credential_id = r.uuid(0);
  d.host_id = r.uuid(1);
  const std::string account = r.text(2);
  if (!account.empty()) d.account_id = sql::row_opt_uuid(account);
  d.username = r.text(3);
  d.deployed_at = r.i64(4);
  d.verified_at = r.opt_i64(5);
  d.previous_credential_id = r.opt_uuid(6);
  return r.finish(std::move(d));
}

sql::Result<Clip> clip_from_row(const sql::Statement& row) {
  RowReader r(row);
  Clip c;
  c.id = r.uuid(0);
  c.host_id = r.opt_uuid(1);
  c.text = r.text(2);
  c.label = r.opt_text(3);
  c.pinned = r.boolean(4);
  c.run_on_send = r.boolean(5);
  c.source = enum_from_text(r.text(6), ClipSource::Manual);
  c.sort_order = r.i64(7);
  c.created_at = r.i64(8);
  c.updated_at = r.i64(9);
  return r.finish(std::move(c));
}

sql::Result<ActivityEntry> activity_from_row(const sql::Statement& row) {
  RowReader r(row);
  ActivityEntry e;
  e.id = r.i64(0);
  e.at = r.i64(1);
  e.kind = enum_from_text(r.text(2), ActivityKind::Other);
  e.host_id = r.opt_uuid(3);
  e.host_name = r.opt_text(4);
  e.account = r.opt_text(5);
  e.summary = r.text(6);
  e.detail = r.opt_text(7);
  return r.finish(std::move(e));
}

struct DirectSections {
  std::vector<KnownHostBackup> known_hosts;
  std::vector<DeploymentRecord> deployments;
  std::vector<Clip> clips;
  std::vector<ActivityEntry> activity;
};

Store::Result<DirectSections> read_direct_sections(Store& store) {
  return store.with_connection([](sql::Connection& db) -> Store::Result<DirectSections> {
    DirectSections out;
    auto known = sql::query_all(db,
                                "SELECT id,host_pattern,key_type,fingerprint,public_key,source,added_at FROM known_hosts "
                                "ORDER BY host_pattern, key_type",
                                known_host_from_row);
    if (!known) return tl::unexpected(std::move(known.error()));
    out.known_hosts = std::move(*known);
    auto deployments = sql::query_all(db,
                                      "SELECT credential_id,host_id,account_id,username,deployed_at,verified_at,"
                                      "previous_credential_id FROM key_deployments ORDER BY deployed_at",
                                      deployment_from_row);
    if (!deployments) return tl::unexpected(std::move(deployments.error()));
    out.deployments = std::move(*deployments);
    auto clips = sql::query_all(db,
                                "SELECT id,host_id,text,label,pinned,run_on_send,source,sort_order,created_at,updated_at"
                                " FROM clips ORDER BY sort_order",
                                clip_from_row);
    if (!clips) return tl::unexpected(std::move(clips.error()));
    out.clips = std::move(*clips);
    auto activity = sql::query_all(
        db, "SELECT id,at,kind,host_id,host_name,account,summary,detail FROM activity ORDER BY id", activity_from_row);
    if (!activity) return tl::unexpected(std::move(activity.error()));
    out.activity = std::move(*activity);
    return out;
  });
}

CredentialBackup backup_form(const CredentialRecord& c) {
  return CredentialBackup{c.id,         c.label,           c.kind,       c.key_summary, c.key_path,
                          c.has_passphrase, c.has_certificate, c.agent_fingerprint, c.created_at, c.public_key,
                          c.key_type,   c.key_bits,        c.generated,  std::nullopt};
}

// Only entries whose node still exists and that set something; group
// entries first, by the node's key text.
std::vector<UpdateSettingsRecord> exported_update_settings(const UpdateSettingsMap& stored,
                                                           const std::vector<Group>& groups,
                                                           const std::vector<Host>& hosts) {
  std::set<Uuid> group_ids, host_ids;
  for (const auto& g : groups) group_ids.insert(g.id);
  for (const auto& h : hosts) host_ids.insert(h.id);
  std::vector<UpdateSettingsRecord> out;
  for (const auto& [node, settings] : stored) {
    if (settings.all_unset()) continue;
    if (node.is_group() ? !group_ids.contains(node.id) : !host_ids.contains(node.id)) continue;
    out.push_back({node, settings});
  }
  std::stable_sort(out.begin(), out.end(), [](const UpdateSettingsRecord& a, const UpdateSettingsRecord& b) {
    return node_key(a.node) < node_key(b.node);
  });
  return out;
}


Store::Result<BackupPayload> read_payload(Store& store, bool with_secrets) {
  BackupPayload payload;
  auto credentials = list_credentials(store);
  if (!credentials) return tl::unexpected(std::move(credentials.error()));
  for (const CredentialRecord& record : *credentials) {
    CredentialBackup entry = backup_form(record);
    if (with_secrets) {
      auto secret = credential_secret(store, record.id);
      if (!secret) return tl::unexpected(std::move(secret.error()));
      entry.secret = std::move(secret->secret);
    }
    payload.credentials.push_back(std::move(entry));
  }
  auto direct = read_direct_sections(store);
  if (!direct) return tl::unexpected(std::move(direct.error()));
  payload.known_hosts = std::move(direct->known_hosts);
  payload.key_deployments = std::move(direct->deployments);
  payload.clips = std::move(direct->clips);
  payload.activity = std::move(direct->activity);

  auto groups = list_groups(store);
  if (!groups) return tl::unexpected(std::move(groups.error()));
  payload.groups = std::move(*groups);
  auto hosts = list_hosts(store);
  if (!hosts) return tl::unexpected(std::move(hosts.error()));
  payload.hosts = std::move(*hosts);
  auto update_settings = all_update_settings(store);
  if (!update_settings) return tl::unexpected(std::move(update_settings.error()));
  payload.update_settings = exported_update_settings(*update_settings, payload.groups, payload.hosts);
  auto accounts = list_accounts(store, std::nullopt);
  if (!accounts) return tl::unexpected(std::move(accounts.error()));
  payload.accounts = std::move(*accounts);
  auto profiles = list_profiles(store);
  if (!profiles) return tl::unexpected(std::move(profiles.error()));
  payload.profiles = std::move(*profiles);
  auto highlight_sets = store.get_setting_or<std::vector<HighlightSet>>(settings_key::kHighlightSets, {});
  if (!highlight_sets) return tl::unexpected(std::move(highlight_sets.error()));
  payload.highlight_sets = std::move(*highlight_sets);
  auto dashboards = store.get_setting_or<std::vector<Dashboard>>(settings_key::kDashboards, {});
  if (!dashboards) return tl::unexpected(std::move(dashboards.error()));
  payload.dashboards = std::move(*dashboards);
  auto forwards = list_forwards(store, std::nullopt);
  if (!forwards) return tl::unexpected(std::move(forwards.error()));
  payload.forwards = std::move(*forwards);
  auto pairs = list_sync_pairs(store);
  if (!pairs) return tl::unexpected(std::move(pairs.error()));
  payload.sync_pairs = std::move(*pairs);
  auto app = load_app_settings(store);
  if (!app) return tl::unexpected(std::move(app.error()));
  payload.settings = std::move(*app);
  auto workspaces = list_workspaces(store);
  if (!workspaces) return tl::unexpected(std::move(workspaces.error()));
  for (auto& workspace : *workspaces) {
    if (!workspace.automatic) payload.workspaces.push_back(std::move(workspace));
  }
  auto workspace_settings = load_workspace_settings(store);
  if (!workspace_settings) return tl::unexpected(std::move(workspace_settings.error()));
  payload.workspace_settings = std::move(*workspace_settings);
  return payload;
}

}  // namespace

// The whole read is one snapshot: a host deleted or a credential added
// while it runs can never leave half its rows in the file, and requests on
// the store are answered meanwhile.
Store::Result<BackupPayload> export_all(Store& store, bool with_secrets) {
  return store.with_snapshot([with_secrets](Store& snapshot) { return read_payload(snapshot, with_secrets); });
}

namespace {

template <class T>
sql::Status put_setting_tx(sql::Connection& db, std::string_view key, const T& value) {
  return run(db, "INSERT INTO settings (key,value) VALUES (?1,?2)\n         ON CONFLICT(key) DO UPDATE SET value=excluded.value",
             std::string(key), json::to_json(value));
}

sql::Status empty_categories(sql::Connection& db, const std::vector<BackupCategory>& categories) {
  using C = BackupCategory;
  auto chosen = [&](C category) { return has_category(categories, category); };
  sql::Status ok;
  if (chosen(C::Hosts)) {
    ok = db.exec(
        "DELETE FROM port_forwards; DELETE FROM clips WHERE host_id IS NOT NULL; DELETE FROM sync_snapshot; "
        "DELETE FROM sync_log; DELETE FROM sync_pairs; DELETE FROM key_deployments; DELETE FROM accounts; "
        "DELETE FROM hosts; DELETE FROM groups;");
    if (!ok) return ok;
  }
  if (chosen(C::Credentials) && !(ok = db.exec("DELETE FROM key_deployments; DELETE FROM credentials;"))) {
    return ok;
  }
  if (chosen(C::KnownHosts) && !(ok = db.exec("DELETE FROM known_hosts;"))) return ok;
  if (chosen(C::Profiles)) {
    if (!(ok = db.exec("DELETE FROM profiles;"))) return ok;
    if (!(ok = run(db, "DELETE FROM settings WHERE key=?1", std::string(settings_key::kHighlightSets)))) return ok;
  }
  if (chosen(C::Clips) && !(ok = db.exec("DELETE FROM clips;"))) return ok;
  if (chosen(C::Dashboards) &&
      !(ok = run(db, "DELETE FROM settings WHERE key=?1", std::string(settings_key::kDashboards)))) {
    return ok;
  }
  if (chosen(C::Forwards) && !(ok = db.exec("DELETE FROM port_forwards;"))) return ok;
  if (chosen(C::SyncPairs) &&
      !(ok = db.exec("DELETE FROM sync_snapshot; DELETE FROM sync_log; DELETE FROM sync_pairs;"))) {
    return ok;
  }
  if (chosen(C::Workspaces) && !(ok = db.exec("DELETE FROM workspaces WHERE automatic=0;"))) return ok;
  return {};
}

std::optional<std::string> trimmed_or_null(const std::optional<std::string>& text) {
  auto out = trim_optional_text(text);
  if (out && out->empty()) return std::nullopt;
  return out;
}

sql::Status write_inventory(sql::Connection& db, const RestoreSet& set) {
  for (const Group& g : set.groups) {
    auto ok = run(db,
                  "INSERT INTO groups (id,parent_id,name,sort_order,username,credential_id,jump_host_id,profile_id,"
                  "color,notes) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)\n"
                  "ON CONFLICT(id) DO UPDATE SET parent_id=excluded.parent_id, name=excluded.name,\n"
                  "  sort_order=excluded.sort_order, username=excluded.username, credential_id=excluded.credential_id,\n"
                  "  jump_host_id=excluded.jump_host_id, profile_id=excluded.profile_id, color=excluded.color,\n"
                  "  notes=excluded.notes",
                  g.id, g.parent_id, trimmed(g.name), g.sort_order, trimmed_or_null(g.defaults.username),
                  g.defaults.credential_id, g.defaults.jump_host_id, g.defaults.profile_id, g.color,
                  normalize_notes(g.notes));
    if (!ok) return ok;
  }
  for (const Host& h : set.hosts) {
    auto ok = run(db,
                  "INSERT INTO hosts (id,group_id,name,address,port,username,credential_id,jump_host_id,profile_id,"
                  "tags,color,icon,start_directory,monitoring,service_links,notes,sort_order,created_at,updated_at,"
                  "monitor_account_id,password_login_off_at)\n"
                  "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21)\n"
                  "ON CONFLICT(id) DO UPDATE SET group_id=excluded.group_id, name=excluded.name,\n"
                  "  address=excluded.address, port=excluded.port, username=excluded.username,\n"
                  "  credential_id=excluded.credential_id, jump_host_id=excluded.jump_host_id,\n"
                  "  profile_id=excluded.profile_id, tags=excluded.tags, color=excluded.color, icon=excluded.icon,\n"
                  "  start_directory=excluded.start_directory, monitoring=excluded.monitoring,\n"
                  "  service_links=excluded.service_links, notes=excluded.notes, sort_order=excluded.sort_order,\n"
                  "  created_at=excluded.created_at, updated_at=excluded.updated_at,\n"
                  "  monitor_account_id=excluded.monitor_account_id,\n"
                  "  password_login_off_at=excluded.password_login_off_at",
                  h.id, h.group_id, trimmed(h.name), trimmed(h.address), std::int64_t{h.port},
                  trimmed_or_null(h.overrides.username), h.overrides.credential_id, h.overrides.jump_host_id,
                  h.overrides.profile_id, json::to_json(normalize_tags(h.tags)), h.color, h.icon,
                  trimmed_or_null(h.start_directory), h.monitoring, json::to_json(h.service_links),
                  trimmed_or_null(h.notes), h.sort_order, h.created_at, h.updated_at, h.monitor_account_id,
                  h.password_login_off_at);
    if (!ok) return ok;
  }
  for (const Account& a : set.accounts) {
    const std::optional<Uuid> host_id = a.owner.is_host() ? std::optional<Uuid>(a.owner.id) : std::nullopt;
    const std::optional<Uuid> group_id = a.owner.is_group() ? std::optional<Uuid>(a.owner.id) : std::nullopt;
    auto ok = run(db,
                  "INSERT INTO accounts (id,host_id,group_id,label,username,credential_id,role,sort_order)\n"
                  "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)\n"
                  "ON CONFLICT(id) DO UPDATE SET host_id=excluded.host_id, group_id=excluded.group_id,\n"
                  "  label=excluded.label, username=excluded.username, credential_id=excluded.credential_id,\n"
                  "  role=excluded.role",
                  a.id, host_id, group_id, trimmed(a.label), trimmed(a.username), a.credential_id, enum_text(a.role),
                  a.sort_order);
    if (!ok) return ok;
  }
  for (const CredentialBackup& c : set.credentials) {
    if (!c.secret) continue;
    WipedJson secret{json::to_json(*c.secret)};
    auto ok = run(db,
                  "INSERT INTO credentials (id,label,kind,secret,key_summary,key_path,has_passphrase,has_certificate,"
                  "agent_fingerprint,created_at,public_key,key_type,key_bits,generated)\n"
                  "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)\n"
                  "ON CONFLICT(id) DO UPDATE SET label=excluded.label, kind=excluded.kind, secret=excluded.secret,\n"
                  "  key_summary=excluded.key_summary, key_path=excluded.key_path,\n"
                  "  has_passphrase=excluded.has_passphrase, has_certificate=excluded.has_certificate,\n"
                  "  agent_fingerprint=excluded.agent_fingerprint, created_at=excluded.created_at,\n"
                  "  public_key=excluded.public_key, key_type=excluded.key_type, key_bits=excluded.key_bits,\n"
                  "  generated=excluded.generated",
                  c.id, trimmed(c.label), std::string(credential_kind_name(c.secret->credential_kind())), secret.text,
                  c.key_summary, c.key_path, c.has_passphrase, c.has_certificate, c.agent_fingerprint, c.created_at,
                  c.public_key, c.key_type, c.key_bits, c.generated);
    if (!ok) return ok;
  }
  for (const DeploymentRecord& d : set.key_deployments) {
    const std::string account = d.account_id ? d.account_id->to_string() : std::string();
    auto ok = run(db,
                  "INSERT INTO key_deployments (credential_id,host_id,account_id,username,deployed_at,verified_at,"
                  "previous_credential_id) VALUES (?1,?2,?3,?4,?5,?6,?7)\n"
                  "ON CONFLICT(credential_id,host_id,account_id) DO UPDATE SET username=excluded.username,\n"
                  "  verified_at=coalesce(excluded.verified_at, verified_at),\n"
                  "  previous_credential_id=coalesce(excluded.previous_credential_id, previous_credential_id)",
                  d.credential_id, d.host_id, account, d.username, d.deployed_at, d.verified_at,
                  d.previous_credential_id);
    if (!ok) return ok;
  }
  return {};
}

// A known host whose id is stored under another pattern or key type would
// break the whole restore on the primary key: it comes in under a fresh id.
sql::Status write_known_hosts(sql::Connection& db, const RestoreSet& set) {
  for (const KnownHostBackup& k : set.known_hosts) {
    auto other = sql::query_first(db, "SELECT id FROM known_hosts WHERE id=?1 AND (host_pattern<>?2 OR key_type<>?3)",
                                  sql::first_text, k.id, k.host_pattern, k.key_type);
    if (!other) return tl::unexpected(std::move(other.error()));
    const Uuid id = *other ? Uuid::v4() : k.id;
    auto ok = run(db,
                  "INSERT INTO known_hosts (id,host_pattern,key_type,fingerprint,public_key,source,added_at)\n"
                  "VALUES (?1,?2,?3,?4,?5,?6,?7)\n"
                  "ON CONFLICT(host_pattern,key_type) DO UPDATE SET fingerprint=excluded.fingerprint,\n"
                  "  public_key=excluded.public_key, source=excluded.source, added_at=excluded.added_at",
                  id, k.host_pattern, k.key_type, k.fingerprint, k.public_key, k.source, k.added_at);
    if (!ok) return ok;
  }
  return {};
}

sql::Status write_update_settings(sql::Connection& db, const RestoreSet& set) {
  if (set.replace_update_settings) {
    if (auto ok = db.exec("DELETE FROM update_settings;"); !ok) return ok;
  }
  for (const auto& entry : set.update_settings) {
    const std::string key = node_key(entry.node);
    auto ok = entry.settings.all_unset()
                  ? run(db, "DELETE FROM update_settings WHERE node=?1", key)
                  : run(db, "INSERT OR REPLACE INTO update_settings (node, data) VALUES (?1, ?2)", key,
                        json::to_json(entry.settings));
    if (!ok) return ok;
  }
  return {};
}

sql::Status write_profiles_and_workspaces(sql::Connection& db, const RestoreSet& set) {
  for (const TerminalProfile& p : set.profiles) {
    auto ok = run(db,
                  "INSERT INTO profiles (id,data,is_default) VALUES (?1,?2,?3)\n"
                  "ON CONFLICT(id) DO UPDATE SET data=excluded.data, is_default=excluded.is_default",
                  p.id, json::to_json(p), p.is_default);
    if (!ok) return ok;
  }
  if (set.highlight_sets) {
    if (auto ok = put_setting_tx(db, settings_key::kHighlightSets, *set.highlight_sets); !ok) return ok;
  }
  if (set.dashboards) {
    if (auto ok = put_setting_tx(db, settings_key::kDashboards, *set.dashboards); !ok) return ok;
  }
  for (const Workspace& w : set.workspaces) {
    auto name = normalize_workspace_name(w.name);
    // The row keeps the windows as its data, as the workspace rows write it.
    Workspace stored = w;
    stored.automatic = false;
    stored.name = name ? *name : std::string("Workspace");
    auto ok = run(db,
                  "INSERT INTO workspaces (id,name,automatic,data,created_at,updated_at) VALUES (?1,?2,0,?3,?4,?5)\n"
                  "ON CONFLICT(id) DO UPDATE SET name=excluded.name, data=excluded.data,\n"
                  "  updated_at=excluded.updated_at, automatic=0",
                  stored.id, stored.name, json::to_json(stored.windows), stored.created_at, stored.updated_at);
    if (!ok) return ok;
  }
  if (set.workspace_settings) {
    if (auto ok = put_setting_tx(db, settings_key::kWorkspaceSettings, *set.workspace_settings); !ok) return ok;
  }
  return {};
}

sql::Status write_host_records(sql::Connection& db, const RestoreSet& set) {
  for (const Clip& c : set.clips) {
    auto ok = run(db,
                  "INSERT INTO clips (id,host_id,text,label,pinned,run_on_send,source,sort_order,created_at,updated_at)"
                  " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)\n"
                  "ON CONFLICT(id) DO UPDATE SET host_id=excluded.host_id, text=excluded.text, label=excluded.label,\n"
                  "  pinned=excluded.pinned, run_on_send=excluded.run_on_send, sort_order=excluded.sort_order,\n"
                  "  updated_at=excluded.updated_at",
                  c.id, c.host_id, c.text, c.label, c.pinned, c.run_on_send, enum_text(c.source), c.sort_order,
                  c.created_at, c.updated_at);
    if (!ok) return ok;
  }
  for (const PortForward& f : set.forwards) {
    const std::optional<std::int64_t> target_port =
        f.target_port ? std::optional<std::int64_t>(*f.target_port) : std::nullopt;
    auto ok = run(db,
                  "INSERT INTO port_forwards (id,host_id,label,kind,bind_address,bind_port,target_host,target_port,"
                  "auto_start,account_id,sort_order)\n"
                  "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,(SELECT coalesce(max(sort_order),0)+1 FROM port_forwards))\n"
                  "ON CONFLICT(id) DO UPDATE SET host_id=excluded.host_id, label=excluded.label, kind=excluded.kind,\n"
                  "  bind_address=excluded.bind_address, bind_port=excluded.bind_port,\n"
                  "  target_host=excluded.target_host, target_port=excluded.target_port,\n"
                  "  auto_start=excluded.auto_start, account_id=excluded.account_id",
                  f.id, f.host_id, f.label, std::string(forward_kind_text(f.kind)), f.bind_address,
                  std::int64_t{f.bind_port}, f.target_host, target_port, f.auto_start, f.account_id);
    if (!ok) return ok;
  }
  for (const SyncPair& p : set.sync_pairs) {
    if (auto ok = run(db, "DELETE FROM sync_snapshot WHERE pair_id=?1", p.id); !ok) return ok;
    auto ok = run(db,
                  "INSERT INTO sync_pairs (id,host_id,data,sort_order) VALUES (?1,?2,?3,"
                  "(SELECT coalesce(max(sort_order),0)+1 FROM sync_pairs))\n"
                  "ON CONFLICT(id) DO UPDATE SET host_id=excluded.host_id, data=excluded.data",
                  p.id, p.host_id, json::to_json(p));
    if (!ok) return ok;
  }
  if (set.app) {
    if (auto ok = put_setting_tx(db, settings_key::kApp, *set.app); !ok) return ok;
  }
  for (const ActivityEntry& e : set.activity) {
    auto ok = run(db,
                  "INSERT INTO activity (at,kind,host_id,host_name,account,summary,detail) VALUES "
                  "(?1,?2,?3,?4,?5,?6,?7)",
                  e.at, enum_text(e.kind), e.host_id, e.host_name, e.account, e.summary, e.detail);
    if (!ok) return ok;
  }
  return {};
}

constexpr std::string_view kRepairReferences =
    "UPDATE hosts SET credential_id=NULL WHERE credential_id IS NOT NULL AND credential_id NOT IN (SELECT id FROM credentials);\n"
    "UPDATE groups SET credential_id=NULL WHERE credential_id IS NOT NULL AND credential_id NOT IN (SELECT id FROM credentials);\n"
    "UPDATE accounts SET credential_id=NULL WHERE credential_id IS NOT NULL AND credential_id NOT IN (SELECT id FROM credentials);\n"
    "UPDATE hosts SET profile_id=NULL WHERE profile_id IS NOT NULL AND profile_id NOT IN (SELECT id FROM profiles);\n"
    "UPDATE groups SET profile_id=NULL WHERE profile_id IS NOT NULL AND profile_id NOT IN (SELECT id FROM profiles);\n"
    "UPDATE hosts SET jump_host_id=NULL WHERE jump_host_id IS NOT NULL AND jump_host_id NOT IN (SELECT id FROM hosts);\n"
    "UPDATE groups SET jump_host_id=NULL WHERE jump_host_id IS NOT NULL AND jump_host_id NOT IN (SELECT id FROM hosts);\n"
    "UPDATE hosts SET group_id=NULL WHERE group_id IS NOT NULL AND group_id NOT IN (SELECT id FROM groups);\n"
    "UPDATE groups SET parent_id=NULL WHERE parent_id IS NOT NULL AND parent_id NOT IN (SELECT id FROM groups);\n"
    "DELETE FROM accounts WHERE (host_id IS NOT NULL AND host_id NOT IN (SELECT id FROM hosts))\n"
    "  OR (group_id IS NOT NULL AND group_id NOT IN (SELECT id FROM groups));\n"
    "UPDATE hosts SET monitor_account_id=NULL WHERE monitor_account_id IS NOT NULL AND monitor_account_id NOT IN (SELECT id FROM accounts);\n"
    "UPDATE port_forwards SET account_id=NULL WHERE account_id IS NOT NULL AND account_id NOT IN (SELECT id FROM accounts);\n"
    "DELETE FROM port_forwards WHERE host_id NOT IN (SELECT id FROM hosts);\n"
    "DELETE FROM clips WHERE host_id IS NOT NULL AND host_id NOT IN (SELECT id FROM hosts);\n"
    "DELETE FROM key_deployments WHERE credential_id NOT IN (SELECT id FROM credentials)\n"
    "  OR host_id NOT IN (SELECT id FROM hosts) OR (account_id<>'' AND account_id NOT IN (SELECT id FROM accounts));\n"
    "UPDATE key_deployments SET previous_credential_id=NULL WHERE previous_credential_id IS NOT NULL\n"
    "  AND previous_credential_id NOT IN (SELECT id FROM credentials);";

struct PairRow {
  std::string id;
  std::string data;
};

sql::Status check_sync_pairs(sql::Connection& db) {
  auto rows = sql::query_all(db, "SELECT id, data FROM sync_pairs", [](const sql::Statement& row) -> sql::Result<PairRow> {
    RowReader r(row);
    PairRow p{r.text(0), r.text(1)};
    return r.finish(std::move(p));
  });
  if (!rows) return tl::unexpected(std::move(rows.error()));
  for (const PairRow& row : *rows) {
    auto pair = json::from_text<SyncPair>(row.data);
    if (!pair) continue;
    auto count = sql::query_first(db, "SELECT count(*) FROM hosts WHERE id=?1",
                                  [](const sql::Statement& s) { return s.i64(0); }, pair->host_id);
    if (!count) return tl::unexpected(std::move(count.error()));
    if (count->value_or(0) == 0) {
      for (std::string_view text : {"DELETE FROM sync_pairs WHERE id=?1", "DELETE FROM sync_snapshot WHERE pair_id=?1",
                                    "DELETE FROM sync_log WHERE pair_id=?1"}) {
        if (auto ok = run(db, text, row.id); !ok) return ok;
      }
      continue;
    }
    if (!pair->account_id) continue;
    auto accounts = sql::query_first(db, "SELECT count(*) FROM accounts WHERE id=?1",
                                     [](const sql::Statement& s) { return s.i64(0); }, *pair->account_id);
    if (!accounts) return tl::unexpected(std::move(accounts.error()));
    if (accounts->value_or(0) != 0) continue;
    pair->account_id.reset();
    if (auto ok = run(db, "UPDATE sync_pairs SET data=?2 WHERE id=?1", row.id, json::to_json(*pair)); !ok) return ok;
  }
  return {};
}

sql::Status one_default_profile(sql::Connection& db) {
  auto defaults = sql::query_first(db, "SELECT count(*) FROM profiles WHERE is_default=1",
                                   [](const sql::Statement& s) { return s.i64(0); });
  if (!defaults) return tl::unexpected(std::move(defaults.error()));
  if (defaults->value_or(0) == 1) return {};
  auto rows = sql::query_all(db, "SELECT id, data FROM profiles ORDER BY is_default DESC, rowid",
                             [](const sql::Statement& row) -> sql::Result<PairRow> {
                               RowReader r(row);
                               PairRow p{r.text(0), r.text(1)};
                               return r.finish(std::move(p));
                             });
  if (!rows) return tl::unexpected(std::move(rows.error()));
  if (rows->empty()) {
    const TerminalProfile profile = default_terminal_profile();
    return run(db, "INSERT INTO profiles (id,data,is_default) VALUES (?1,?2,1)", profile.id, json::to_json(profile));
  }
  bool first = true;
  for (const PairRow& row : *rows) {
    auto profile = json::from_text<TerminalProfile>(row.data);
    if (!profile) return tl::unexpected(CoreError::internal("serialisation: " + profile.error().text()));
    profile->is_default = first;
    if (auto ok = run(db, "UPDATE profiles SET data=?2, is_default=?3 WHERE id=?1", row.id, json::to_json(*profile),
                      first);
        !ok) {
      return ok;
    }
    first = false;
  }
  return {};
}

sql::Status restore_in(sql::Connection& db, const RestoreSet& set) {
  if (auto ok = empty_categories(db, set.categories); !ok) return ok;
  if (auto ok = write_inventory(db, set); !ok) return ok;
  if (auto ok = write_known_hosts(db, set); !ok) return ok;
  if (auto ok = write_update_settings(db, set); !ok) return ok;
  if (auto ok = write_profiles_and_workspaces(db, set); !ok) return ok;
  if (auto ok = write_host_records(db, set); !ok) return ok;
  if (auto ok = db.exec(kRepairReferences); !ok) return ok;
  if (auto ok = check_sync_pairs(db); !ok) return ok;
  return one_default_profile(db);
}

}  // namespace

Store::Status restore_all(Store& store, const RestoreSet& set) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto tx = sql::Transaction::begin(db);
    if (!tx) return tl::unexpected(std::move(tx.error()));
    if (auto ok = restore_in(db, set); !ok) return ok;
    return tx->commit();
  });
}

Store::Result<ActivityEntry> restore_all(Store& store, const RestoreSet& set, const ActivityRow& record) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<ActivityEntry> {
    auto tx = sql::Transaction::begin(db);
    if (!tx) return tl::unexpected(std::move(tx.error()));
    if (auto ok = restore_in(db, set); !ok) return tl::unexpected(std::move(ok.error()));
    auto entry = insert_activity(db, record);
    if (!entry) return tl::unexpected(std::move(entry.error()));
    if (auto ok = tx->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return std::move(*entry);
  });
}

}  // namespace qor
