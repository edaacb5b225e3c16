// The preview and the import of a PuTTY or CSV source against the store:
// every row says what importing it would do (the saved host it duplicates,
// the groups and key-file credential it would make, its jump host and
// credential), and the import does it for the rows the user ticked.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "hostimport/import_text.hpp"
#include "hostimport/import_record.hpp"
#include "hostimport/key_file_credential.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/base/files.hpp"
#include "qor/base/text.hpp"
#include "qor/hostimport/host_import.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/effective.hpp"
#include "qor/inventory/inventory_batch.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/store/store.hpp"

namespace qor {

const std::string_view kHostImportTemplate =
    "name,address,port,username,group,tags,notes,jump host,credential\r\n"
    "web-01,192.0.2.10,22,deploy,Prod/Web,web;nginx,Example row: replace or delete it,,\r\n";

namespace {

struct NoPlan {};
struct ExistingCredential {
  Uuid id;
};
struct NewKeyFile {
  std::string path;  // as the row holds it
};
using CredentialPlan = std::variant<NoPlan, ExistingCredential, NewKeyFile>;

struct JumpToRow {
  std::uint32_t index;
  std::optional<Uuid> fallback;
};
struct JumpToSaved {
  Uuid id;
};
using JumpPlan = std::variant<NoPlan, JumpToRow, JumpToSaved>;

struct MergedImportRow {
  HostImportRow row;
  CredentialPlan credential;
  JumpPlan jump;
};

std::string normalize_key_path(std::string_view text) {
  std::string path(trim_white_space(text));
  std::replace(path.begin(), path.end(), '\\', '/');
  return to_lower(path);
}

std::string key_file_label(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty()) last = part;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(last.empty() ? path : last);
}

std::string description(const HostImportRow& row) {
  if (row.line) return "line " + std::to_string(*row.line) + " (" + row.name + ")";
  return row.name;
}

std::string trimmed_ascii_lower(std::string_view text) { return ascii_lower(trim_white_space(text)); }

// The groups by parent and name (trimmed, ASCII letter case ignored), the
// first in list order kept for each: a lookup per level instead of a walk
// over every group, so that thousands of rows with thousands of groups stay
// linear. Groups an import makes are added as it makes them.
class GroupIndex {
 public:
  explicit GroupIndex(const std::vector<Group>& groups) {
    for (const Group& group : groups) add(group.parent_id, group.name, group.id);
  }
  std::optional<Uuid> find(const std::optional<Uuid>& parent, std::string_view name) const {
    const auto found = ids_.find({parent, trimmed_ascii_lower(name)});
    if (found == ids_.end()) return std::nullopt;
    return found->second;
  }
  void add(const std::optional<Uuid>& parent, std::string_view name, const Uuid& id) {
    ids_.emplace(std::make_pair(parent, trimmed_ascii_lower(name)), id);
  }

 private:
  std::map<std::pair<std::optional<Uuid>, std::string>, Uuid> ids_;
};

std::vector<std::string> new_group_paths(const GroupIndex& groups, const std::vector<std::string>& path) {
  std::vector<std::string> out;
  std::optional<Uuid> parent;
  bool missing = false;
  std::string prefix;
  for (const std::string& name : path) {
    prefix += (prefix.empty() ? "" : "/") + name;
    if (!missing) {
      if (const auto found = groups.find(parent, name)) {
        parent = found;
        continue;
      }
      missing = true;
    }
    out.push_back(prefix);
  }
  return out;
}

// The saved credentials by label (trimmed, ASCII letter case ignored) and
// the key-file ones by normalised key path, each list in list order.
struct CredentialIndex {
  explicit CredentialIndex(const std::vector<CredentialRecord>& credentials) {
    for (const CredentialRecord& credential : credentials) {
      by_label[trimmed_ascii_lower(credential.label)].push_back(&credential);
      if (credential.kind == CredentialKind::KeyFile && credential.key_path) {
        by_key_path.emplace(normalize_key_path(*credential.key_path), &credential);
      }
    }
  }
  std::vector<const CredentialRecord*> named(std::string_view text) const {
    const auto found = by_label.find(trimmed_ascii_lower(text));
    return found == by_label.end() ? std::vector<const CredentialRecord*>{} : found->second;
  }
  std::map<std::string, std::vector<const CredentialRecord*>> by_label;
  std::map<std::string, const CredentialRecord*> by_key_path;
};

std::optional<std::string> username_of(const HostImportRow& row) {
  if (!row.username || row.username->empty()) return std::nullopt;
  return row.username;
}

std::vector<MergedImportRow> merge_imported_hosts(std::vector<HostImportRow> rows, const Tree& tree,
                                                  const std::vector<CredentialRecord>& credentials,
                                                  const std::map<Uuid, std::optional<std::string>>& usernames) {
  std::map<std::string, std::vector<std::uint32_t>> rows_by_name;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].errors.empty()) rows_by_name[to_lower(rows[i].name)].push_back(static_cast<std::uint32_t>(i));
  }
  std::map<std::string, std::vector<Uuid>> saved_by_name;
  for (const Host& host : tree.hosts) saved_by_name[to_lower(trim_white_space(host.name))].push_back(host.id);

  const GroupIndex groups(tree.groups);
  const CredentialIndex saved_credentials(credentials);
  // Saved hosts by address (trimmed, ASCII letter case ignored) and port,
  // in tree order, for the duplicate check.
  std::map<std::pair<std::string, std::uint16_t>, std::vector<const Host*>> saved_by_address;
  for (const Host& host : tree.hosts) saved_by_address[{trimmed_ascii_lower(host.address), host.port}].push_back(&host);

  std::set<std::string> key_files_seen;
  std::map<std::tuple<std::string, std::uint16_t, std::optional<std::string>>, std::uint32_t> first_with_key;
  std::vector<MergedImportRow> merged;
  merged.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    MergedImportRow out{std::move(rows[i]), NoPlan{}, NoPlan{}};
    HostImportRow& row = out.row;
    row.index = static_cast<std::uint32_t>(i);
    if (!row.errors.empty()) {
      row.selected = false;
      merged.push_back(std::move(out));
      continue;
    }

    if (row.jump_host && !trim_white_space(*row.jump_host).empty()) {
      const std::string jump(trim_white_space(*row.jump_host));
      const std::string key = to_lower(jump);
      std::vector<std::uint32_t> found;
      if (const auto entry = rows_by_name.find(key); entry != rows_by_name.end()) {
        for (const std::uint32_t index : entry->second) {
          if (index != row.index) found.push_back(index);
        }
      }
      const auto saved = saved_by_name.find(key);
      const std::size_t saved_count = saved == saved_by_name.end() ? 0 : saved->second.size();
      if (!found.empty()) {
        JumpToRow plan{found.front(), std::nullopt};
        if (found.size() >= 2) {
          const HostImportRow& first = found.front() < i ? merged[found.front()].row : rows[found.front()];
          row.warnings.push_back("Several rows are called " + jump + "; the jump host is " + description(first));
        }
        if (saved_count == 1) plan.fallback = saved->second.front();
        out.jump = plan;
      } else if (saved_count == 1) {
        out.jump = JumpToSaved{saved->second.front()};
      } else if (saved_count >= 2) {
        row.warnings.push_back("Several saved hosts are called " + jump + "; choose the jump host by hand");
      } else if (key == to_lower(row.name)) {
        row.warnings.emplace_back("A host cannot be its own jump host; left out");
      } else {
        row.warnings.push_back("Jump host " + jump + " is not in the file or saved; imported without it");
      }
    }

    if (row.credential && !trim_white_space(*row.credential).empty()) {
      const std::string label(trim_white_space(*row.credential));
      const auto matches = saved_credentials.named(label);
      if (matches.empty()) {
        row.warnings.push_back("No saved credential is called " + label + "; imported without one");
      } else {
        out.credential = ExistingCredential{matches.front()->id};
        if (matches.size() >= 2) row.warnings.push_back("Several credentials are called " + label + "; using the first");
      }
    } else if (row.key_file && !trim_white_space(*row.key_file).empty()) {
      const std::string normalised = normalize_key_path(*row.key_file);
      const auto found = saved_credentials.by_key_path.find(normalised);
      const CredentialRecord* saved = found == saved_credentials.by_key_path.end() ? nullptr : found->second;
      if (saved) {
        out.credential = ExistingCredential{saved->id};
      } else {
        out.credential = NewKeyFile{*row.key_file};
        if (key_files_seen.insert(normalised).second) row.new_credential = key_file_label(*row.key_file);
      }
    }

    row.new_groups = new_group_paths(groups, row.group_path);

    const std::optional<std::string> username = username_of(row);
    if (const auto same = saved_by_address.find({trimmed_ascii_lower(row.address), row.port});
        same != saved_by_address.end()) {
      for (const Host* host : same->second) {
        const auto effective = usernames.find(host->id);
        const std::optional<std::string> saved_user = effective == usernames.end() ? std::nullopt : effective->second;
        if (saved_user == username) {
          row.duplicate_of = host->name;
          break;
        }
      }
    }

    auto key = std::make_tuple(to_lower(trim_white_space(row.address)), row.port, username);
    if (const auto earlier = first_with_key.find(key); earlier != first_with_key.end()) {
      row.warnings.push_back("Same address, port and username as " + description(merged[earlier->second].row));
    } else {
      first_with_key.emplace(std::move(key), row.index);
    }
    row.selected = !row.duplicate_of;
    merged.push_back(std::move(out));
  }
  return merged;
}

tl::expected<std::vector<MergedImportRow>, CoreError> analyse_import_rows(Store& store,
                                                                          std::vector<HostImportRow> rows) {
  auto tree = load_tree(store);
  if (!tree) return tl::unexpected(std::move(tree.error()));
  auto credentials = list_credentials(store);
  if (!credentials) return tl::unexpected(std::move(credentials.error()));
  std::map<Uuid, std::optional<std::string>> usernames;
  const auto keep = [&](const Uuid& id, const std::optional<std::string>& username) {
    usernames.emplace(id, username && !username->empty() ? username : std::nullopt);
  };
  // The whole tree at once, each group chain resolved once; host by host
  // only when some chain is broken, so that one bad chain costs only its
  // own hosts their username.
  if (auto views = resolve_effective_hosts(*tree)) {
    for (std::size_t i = 0; i < tree->hosts.size(); ++i) keep(tree->hosts[i].id, (*views)[i].username);
  } else {
    for (const Host& host : tree->hosts) {
      auto effective = effective_host(store, host.id);
      keep(host.id, effective ? effective->username : std::nullopt);
    }
  }
  return merge_imported_hosts(std::move(rows), *tree, *credentials, usernames);
}

// One import: the groups, credentials and hosts it made so far, which stay
// when it ends early.
class HostImport {
 public:
  HostImport(InventoryBatch& store, std::vector<MergedImportRow> rows, const std::vector<std::uint32_t>& chosen,
             const std::vector<Group>& groups)
      : store_(store), rows_(std::move(rows)), chosen_(chosen.begin(), chosen.end()), groups_index_(groups) {}

  std::optional<CoreError> run() {
    std::vector<std::optional<Uuid>> made(rows_.size());
    for (MergedImportRow& merged : rows_) {
      const HostImportRow& row = merged.row;
      if (!row.errors.empty()) {
        report_.skipped.push_back(row.name + ": " + join(row.errors));
        continue;
      }
      if (!chosen_.contains(row.index)) continue;
      auto group = ensure_group_path(row.group_path);
      if (!group) return std::move(group.error());
      auto credential = credential_for(merged.credential);
      if (!credential) return std::move(credential.error());

      HostInput input;
      input.group_id = *group;
      input.name = row.name;
      input.address = row.address;
      input.port = row.port;
      input.tags = row.tags;
      input.notes = row.notes;
      input.overrides.username = row.username;
      input.overrides.credential_id = *credential;
      auto host = store_.create_host(input);
      if (!host) {
        report_.skipped.push_back(row.name + ": " + host.error().message());
        continue;
      }
      made[row.index] = host->id;
      host_ids_.push_back(host->id);
      ++report_.hosts_created;
      for (const std::string& warning : row.warnings) report_.skipped.push_back(row.name + ": " + warning);
    }
    link_jump_hosts_of(made);
    return std::nullopt;
  }

  ImportReport& report() { return report_; }
  std::vector<Uuid>& host_ids() { return host_ids_; }

 private:
  static std::string join(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += (out.empty() ? "" : "; ") + text;
    return out;
  }

  tl::expected<std::optional<Uuid>, CoreError> ensure_group_path(const std::vector<std::string>& path) {
    std::optional<Uuid> parent;
    std::string key;
    for (const std::string& name : path) {
      key += (key.empty() ? "" : "/") + to_lower(name);
      if (const auto cached = groups_.find(key); cached != groups_.end()) {
        parent = cached->second;
        continue;
      }
      if (const auto found = groups_index_.find(parent, name)) {
        parent = found;
      } else {
        GroupInput input;
        input.parent_id = parent;
        input.name = std::string(trim_white_space(name));
        auto group = store_.create_group(input);
        if (!group) return tl::unexpected(std::move(group.error()));
        ++report_.groups_created;
        groups_index_.add(parent, name, group->id);
        parent = group->id;
      }
      groups_.emplace(key, *parent);
    }
    return parent;
  }

  tl::expected<std::optional<Uuid>, CoreError> credential_for(const CredentialPlan& plan) {
    if (const auto* existing = std::get_if<ExistingCredential>(&plan)) return existing->id;
    const auto* key_file = std::get_if<NewKeyFile>(&plan);
    if (!key_file) return std::nullopt;
    const std::string normalised = normalize_key_path(key_file->path);
    if (const auto cached = credentials_.find(normalised); cached != credentials_.end()) return cached->second;
    auto id = hostimport_detail::create_key_file_credential(store_, key_file->path, key_file_label(key_file->path));
    if (!id) return tl::unexpected(std::move(id.error()));
    ++report_.credentials_created;
    credentials_.emplace(normalised, *id);
    return *id;
  }

  // One store call for every link, so the chains are checked on one
  // resolved tree; the sentences keep the order of the rows.
  void link_jump_hosts_of(const std::vector<std::optional<Uuid>>& made) {
    std::vector<JumpLink> links;
    std::vector<std::pair<std::string, std::optional<std::size_t>>> sentences;
    for (const MergedImportRow& merged : rows_) {
      const HostImportRow& row = merged.row;
      if (!made[row.index] || std::holds_alternative<NoPlan>(merged.jump)) continue;
      const std::string jump = row.jump_host.value_or("");
      std::optional<Uuid> target;
      if (const auto* saved = std::get_if<JumpToSaved>(&merged.jump)) {
        target = saved->id;
      } else {
        const auto& to_row = std::get<JumpToRow>(merged.jump);
        target = made[to_row.index] ? made[to_row.index] : to_row.fallback;
      }
      if (!target) {
        sentences.emplace_back(row.name + ": jump host " + jump + " was not imported; link it by hand", std::nullopt);
        continue;
      }
      sentences.emplace_back(row.name + ": jump host " + jump + " not linked (", links.size());
      links.push_back(JumpLink{*made[row.index], *target});
    }
    std::vector<std::optional<CoreError>> outcomes(links.size());
    if (!links.empty()) {
      auto linked = store_.link_jump_hosts(links);
      if (linked) {
        outcomes = std::move(*linked);
      } else {
        for (auto& outcome : outcomes) outcome = linked.error();
      }
    }
    for (auto& [sentence, link] : sentences) {
      if (!link) {
        report_.skipped.push_back(std::move(sentence));
      } else if (const auto& refused = outcomes[*link]) {
        report_.skipped.push_back(sentence + refused->message() + ")");
      }
    }
  }

  InventoryBatch& store_;
  std::vector<MergedImportRow> rows_;
  std::set<std::uint32_t> chosen_;
  GroupIndex groups_index_;  // the saved groups and the ones this import made
  ImportReport report_;
  std::vector<Uuid> host_ids_;
  std::map<std::string, Uuid> groups_;       // lower-case path prefix -> group
  std::map<std::string, Uuid> credentials_;  // normalised key path -> credential made here
};

}  // namespace

tl::expected<HostImportPreview, CoreError> preview_host_import(Store& store, const HostImportSource& source) {
  auto loaded = load_host_import_source(source);
  if (!loaded) return tl::unexpected(std::move(loaded.error()));
  auto merged = analyse_import_rows(store, std::move(loaded->rows));
  if (!merged) return tl::unexpected(std::move(merged.error()));
  HostImportPreview preview;
  preview.source = source;
  preview.source_label = std::move(loaded->source_label);
  preview.digest = std::move(loaded->digest);
  preview.unknown_columns = std::move(loaded->unknown_columns);
  preview.notes = std::move(loaded->notes);
  preview.rows.reserve(merged->size());
  for (MergedImportRow& row : *merged) preview.rows.push_back(std::move(row.row));
  return preview;
}

tl::expected<HostImportOutcome, CoreError> import_hosts(Store& store, const HostImportInput& input,
                                                        ImportTrace* trace) {
  auto loaded = load_host_import_source(input.source);
  if (!loaded) return tl::unexpected(std::move(loaded.error()));
  if (loaded->digest != input.digest) {
    return tl::unexpected(CoreError::invalid_input("the source changed since the preview; preview it again"));
  }
  auto groups = list_groups(store);
  if (!groups) return tl::unexpected(std::move(groups.error()));
  auto merged = analyse_import_rows(store, std::move(loaded->rows));
  if (!merged) return tl::unexpected(std::move(merged.error()));
  // One transaction for the whole import. An import that ends early on a
  // store error keeps what it made before, as the outcome reports it.
  return run_inventory_batch(store, [&](InventoryBatch& batch) -> tl::expected<HostImportOutcome, CoreError> {
    HostImport import(batch, std::move(*merged), input.rows, *groups);
    HostImportOutcome outcome;
    outcome.error = import.run();
    outcome.report = std::move(import.report());
    outcome.host_ids = std::move(import.host_ids());
    outcome.source_label = std::move(loaded->source_label);
    if (!outcome.error) {
      const ImportDone done{outcome.report, outcome.host_ids, outcome.source_label};
      if (auto recorded = hostimport_detail::record_import(batch, trace, done); !recorded) {
        return tl::unexpected(std::move(recorded.error()));
      }
    }
    return outcome;
  });
}

tl::expected<void, CoreError> save_host_import_template(std::string_view path) {
  const std::filesystem::path target = expand_home(trim_white_space(path));
  // Replaced whole or not at all: a reader never sees half a template.
  auto written = write_file_atomic(target, kHostImportTemplate, 0644);
  if (!written) {
    return tl::unexpected(CoreError::invalid_input("cannot write " + target.string() + ": " +
                                                   CoreError::io(written.error()).message()));
  }
  return {};
}

}  // namespace qor
