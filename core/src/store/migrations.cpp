#include "qor/store/migrations.hpp"

namespace qor {

// No script declares a foreign key: rows refer to each other by plain id
// columns, and the store code that deletes rows keeps the references valid.
// Scripts that were already shipped are never edited; a change of schema is
// a new script at the end.
const std::array<std::string_view, 12> kMigrations{
    // 1: the inventory, terminal profiles and settings.
    R"sql(
CREATE TABLE groups (
  id TEXT PRIMARY KEY,
  parent_id TEXT NULL,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  username TEXT NULL,
  credential_id TEXT NULL,
  jump_host_id TEXT NULL,
  profile_id TEXT NULL,
  color TEXT NULL
);
CREATE TABLE hosts (
  id TEXT PRIMARY KEY,
  group_id TEXT NULL,
  name TEXT NOT NULL,
  address TEXT NOT NULL,
  port INTEGER NOT NULL DEFAULT 22,
  username TEXT NULL,
  credential_id TEXT NULL,
  jump_host_id TEXT NULL,
  profile_id TEXT NULL,
  tags TEXT NOT NULL DEFAULT '[]',
  color TEXT NULL,
  icon TEXT NULL,
  start_directory TEXT NULL,
  monitoring INTEGER NOT NULL DEFAULT 0,
  service_links TEXT NOT NULL DEFAULT '[]',
  notes TEXT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX hosts_group ON hosts (group_id);
CREATE TABLE credentials (
  id TEXT PRIMARY KEY,
  label TEXT NOT NULL,
  kind TEXT NOT NULL,
  secret TEXT NOT NULL,
  key_summary TEXT NULL,
  key_path TEXT NULL,
  has_passphrase INTEGER NOT NULL DEFAULT 0,
  has_certificate INTEGER NOT NULL DEFAULT 0,
  agent_fingerprint TEXT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE known_hosts (
  id TEXT PRIMARY KEY,
  host_pattern TEXT NOT NULL,
  key_type TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  public_key TEXT NOT NULL,
  source TEXT NOT NULL,
  added_at INTEGER NOT NULL,
  UNIQUE (host_pattern, key_type)
);
CREATE TABLE profiles (
  id TEXT PRIMARY KEY,
  data TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql",
    // 2: port forwards.
    R"sql(
CREATE TABLE port_forwards (
  id TEXT PRIMARY KEY,
  host_id TEXT NOT NULL,
  label TEXT NULL,
  kind TEXT NOT NULL,
  bind_address TEXT NOT NULL,
  bind_port INTEGER NOT NULL,
  target_host TEXT NULL,
  target_port INTEGER NULL,
  auto_start INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX port_forwards_host ON port_forwards (host_id);
)sql",
    // 3: text clips.
    R"sql(
CREATE TABLE clips (
  id TEXT PRIMARY KEY,
  host_id TEXT NULL,
  text TEXT NOT NULL,
  label TEXT NULL,
  pinned INTEGER NOT NULL DEFAULT 0,
  run_on_send INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL,
  sort_order INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX clips_scope ON clips (host_id, sort_order);
)sql",
    // 4: folder sync.
    R"sql(
CREATE TABLE sync_pairs (
  id TEXT PRIMARY KEY,
  host_id TEXT NOT NULL,
  data TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sync_snapshot (
  pair_id TEXT NOT NULL,
  path TEXT NOT NULL,
  is_dir INTEGER NOT NULL,
  src_size INTEGER NOT NULL,
  src_mtime INTEGER NOT NULL,
  dst_size INTEGER NOT NULL,
  dst_mtime INTEGER NOT NULL,
  PRIMARY KEY (pair_id, path)
);
CREATE TABLE sync_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  pair_id TEXT NOT NULL,
  at INTEGER NOT NULL,
  level TEXT NOT NULL,
  message TEXT NOT NULL,
  path TEXT NULL
);
CREATE INDEX sync_log_pair ON sync_log (pair_id, id);
)sql",
    // 5: the activity history.
    R"sql(
CREATE TABLE activity (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at INTEGER NOT NULL,
  kind TEXT NOT NULL,
  host_id TEXT NULL,
  host_name TEXT NULL,
  account TEXT NULL,
  summary TEXT NOT NULL,
  detail TEXT NULL
);
CREATE INDEX activity_at ON activity (at);
CREATE INDEX activity_host ON activity (host_id, id);
)sql",
    // 6: accounts, and the account of forwards and of monitoring.
    R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  host_id TEXT NULL,
  group_id TEXT NULL,
  label TEXT NOT NULL,
  username TEXT NOT NULL,
  credential_id TEXT NULL,
  role TEXT NOT NULL DEFAULT 'user',
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX accounts_host ON accounts (host_id);
CREATE INDEX accounts_group ON accounts (group_id);
ALTER TABLE port_forwards ADD COLUMN account_id TEXT NULL;
ALTER TABLE hosts ADD COLUMN monitor_account_id TEXT NULL;
)sql",
    // 7: key metadata and key deployments.
    R"sql(
ALTER TABLE credentials ADD COLUMN public_key TEXT NULL;
ALTER TABLE credentials ADD COLUMN key_type TEXT NULL;
ALTER TABLE credentials ADD COLUMN key_bits INTEGER NULL;
ALTER TABLE credentials ADD COLUMN generated INTEGER NOT NULL DEFAULT 0;
ALTER TABLE hosts ADD COLUMN password_login_off_at INTEGER NULL;
CREATE TABLE key_deployments (
  credential_id TEXT NOT NULL,
  host_id TEXT NOT NULL,
  account_id TEXT NOT NULL DEFAULT '',
  username TEXT NOT NULL,
  deployed_at INTEGER NOT NULL,
  verified_at INTEGER NULL,
  previous_credential_id TEXT NULL,
  PRIMARY KEY (credential_id, host_id, account_id)
);
CREATE INDEX key_deployments_host ON key_deployments (host_id);
)sql",
    // 8: intentionally empty; it only moves the version on.
    "",
    // 9: group notes.
    R"sql(
ALTER TABLE groups ADD COLUMN notes TEXT NULL;
)sql",
    // 10: fleet runs.
    R"sql(
CREATE TABLE IF NOT EXISTS fleet_runs (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  status TEXT NOT NULL,
  options TEXT NOT NULL,
  text TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  finished_at INTEGER NULL,
  counts TEXT NOT NULL,
  rerun_of TEXT NULL
);
CREATE INDEX IF NOT EXISTS fleet_runs_started ON fleet_runs (started_at);
CREATE TABLE IF NOT EXISTS fleet_results (
  run_id TEXT NOT NULL,
  idx INTEGER NOT NULL,
  host_id TEXT NULL,
  host_name TEXT NOT NULL,
  account_id TEXT NULL,
  account_label TEXT NULL,
  username TEXT NOT NULL,
  status TEXT NOT NULL,
  exit_code INTEGER NULL,
  started_at INTEGER NULL,
  finished_at INTEGER NULL,
  message TEXT NULL,
  preview TEXT NOT NULL DEFAULT '',
  output TEXT NOT NULL DEFAULT '',
  output_bytes INTEGER NOT NULL DEFAULT 0,
  truncated INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (run_id, idx)
);
)sql",
    // 11: host updates, and the kind of a fleet run.
    R"sql(
CREATE TABLE IF NOT EXISTS update_settings (
  node TEXT PRIMARY KEY,
  data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS update_states (
  host_id TEXT PRIMARY KEY,
  data TEXT NOT NULL
);
ALTER TABLE fleet_runs ADD COLUMN kind TEXT NOT NULL DEFAULT 'command';
)sql",
    // 12: workspaces and session logging.
    R"sql(
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  automatic INTEGER NOT NULL DEFAULT 0,
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS session_logging (
  node TEXT PRIMARY KEY,
  enabled INTEGER NOT NULL
);
)sql",
};

// Tables and indexes that change none of the numbered scripts' tables: made
// on every open that finds them missing, so the schema version (and what an
// earlier build of the program accepts) stays as it is.
// - Indexes for the lookups that deleting a host or an account makes over
//   every host: without them each such delete reads (and decrypts) the whole
//   hosts table.
// - What an administrator-account setup cut short left on a host.
// - The other hosts an activity entry is about: those its detail names
//   under "hostIds" (a fleet run or an import is about many hosts and names
//   none as its own). An entry's own host is already indexed on the entry,
//   so one host's history is the merge of two index walks in entry order,
//   and the many entries about one host cost no second row each. A trigger
//   in the file keeps the table with every insert, restores included,
//   whichever build writes; it is made apart from these (see below).
// - The partial files copies began, so that a start after a crash can tell
//   them from the user's own files.
const std::string_view kOpenAdditions = R"sql(
CREATE INDEX IF NOT EXISTS hosts_jump_host ON hosts (jump_host_id);
CREATE INDEX IF NOT EXISTS groups_jump_host ON groups (jump_host_id);
CREATE INDEX IF NOT EXISTS hosts_monitor_account ON hosts (monitor_account_id);
CREATE TABLE IF NOT EXISTS admin_setups_unfinished (
  host_id TEXT NOT NULL,
  username TEXT NOT NULL,
  generated_key TEXT NULL,
  user_created INTEGER NOT NULL DEFAULT 0,
  installed_key_blob TEXT NULL,
  rule_before TEXT NOT NULL DEFAULT 'untouched',
  rule_before_text TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (host_id, username)
);
CREATE TABLE IF NOT EXISTS activity_hosts (
  host_id TEXT NOT NULL,
  activity_id INTEGER NOT NULL,
  PRIMARY KEY (host_id, activity_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS activity_hosts_entry ON activity_hosts (activity_id);
CREATE TABLE IF NOT EXISTS transfer_partials (
  side TEXT NOT NULL,
  path TEXT NOT NULL,
  target TEXT NOT NULL,
  source TEXT NOT NULL,
  size INTEGER NOT NULL,
  modified INTEGER NULL,
  resumable INTEGER NOT NULL,
  unconfirmed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (side, path)
);
)sql";

// Files written by an earlier form of the trigger, which also filed each
// entry under its own host, get this one in its place: SQLite keeps a
// trigger's text as "CREATE TRIGGER " and the text from its name on, so the
// text in the file tells which form it has. The rows the earlier form made
// stay; a host's history reads each entry once all the same.
const std::string_view kActivityHostsTriggerName = "activity_hosts_link";
const std::string_view kActivityHostsTrigger = R"sql(CREATE TRIGGER activity_hosts_link AFTER INSERT ON activity BEGIN
  INSERT OR IGNORE INTO activity_hosts (host_id, activity_id)
    SELECT value, NEW.id
    FROM json_each(CASE WHEN json_valid(NEW.detail) THEN NEW.detail ELSE '{}' END, '$.hostIds')
    WHERE type = 'text';
END)sql";

}  // namespace qor
