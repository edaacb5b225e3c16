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

#include "hostimport/key_file_credential.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/base/files.hpp"
#include "qor/base/text.hpp"
#include "qor/hostimport/host_import.hpp"
#include "qor/inventory/credential_rows.hpp"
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

bool same_trimmed_ascii(std::string_view a, std::string_view b) {
  return eq_ignore_ascii_case(trim_white_space(a), trim_white_space(b));
}

const Group* find_group_by_name(const std::vector<Group>& groups, const std::optional<Uuid>& parent,
                                std::string_view name) {
  for (const Group& group : groups) {
    if (group.parent_id == parent && same_trimmed_ascii(group.name, name)) return &group;
  }
  return nullptr;
}

std::vector<std::string> new_group_paths(const std::vector<Group>& groups, const std::vector<std::string>& path) {
  std::vector<std::string> out;
  std::optional<Uuid> parent;
  bool missing = false;
  std::string prefix;
  for (const std::string& name : path) {
    prefix += (prefix.empty() ? "" : "/") + name;
    if (!missing) {
      if (const Group* found = find_group_by_name(groups, parent, name)) {
        parent = found->id;
        continue;
      }
      missing = true;
    }
    out.push_back(prefix);
  }
  return out;
}

std::vector<const CredentialRecord*> credentials_named(const std::vector<CredentialRecord>& credentials,
                                                       std::string_view text) {
  std::vector<const CredentialRecord*> out;
  for (const CredentialRecord& credential : credentials) {
    if (same_trimmed_ascii(credential.label, text)) out.push_back(&credential);
  }
  return out;
}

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
      const auto matches = credentials_named(credentials, label);
      if (matches.empty()) {
        row.warnings.push_back("No saved credential is called " + label + "; imported without one");
      } else {
        out.credential = ExistingCredential{matches.front()->id};
        if (matches.size() >= 2) row.warnings.push_back("Several credentials are called " + label + "; using the first");
      }
    } else if (row.key_file && !trim_white_space(*row.key_file).empty()) {
      const std::string normalised = normalize_key_path(*row.key_file);
      const CredentialRecord* saved = nullptr;
      for (const CredentialRecord& credential : credentials) {
        if (credential.kind == CredentialKind::KeyFile && credential.key_path &&
            normalize_key_path(*credential.key_path) == normalised) {
          saved = &credential;
          break;
        }
      }
      if (saved) {
        out.credential = ExistingCredential{saved->id};
      } else {
        out.credential = NewKeyFile{*row.key_file};
        if (key_files_seen.insert(normalised).second) row.new_credential = key_file_label(*row.key_file);
      }
    }

    row.new_groups = new_group_paths(tree.groups, row.group_path);

    const std::optional<std::string> username = username_of(row);
    for (const Host& host : tree.hosts) {
      if (host.port != row.port || !same_trimmed_ascii(host.address, row.address)) continue;
      const auto effective = usernames.find(host.id);
      const std::optional<std::string> saved_user = effective == usernames.end() ? std::nullopt : effective->second;
      if (saved_user == username) {
        row.duplicate_of = host.name;
        break;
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
  for (const Host& host : tree->hosts) {
    auto effective = effective_host(store, host.id);
    std::optional<std::string> name;
    if (effective && effective->username && !effective->username->empty()) name = effective->username;
    usernames.emplace(host.id, std::move(name));
  }
  return merge_imported_hosts(std::move(rows), *tree, *credentials, usernames);
}

// One import: the groups, credentials and hosts it made so far, which stay
// when it ends early.
class HostImport {
 public:
  HostImport(Store& store, std::vector<MergedImportRow> rows, const std::vector<std::uint32_t>& chosen)
      : store_(store), rows_(std::move(rows)), chosen_(chosen.begin(), chosen.end()) {}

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
      auto host = create_host(store_, input);
      if (!host) {
        report_.skipped.push_back(row.name + ": " + host.error().message());
        continue;
      }
      made[row.index] = host->id;
      ++report_.hosts_created;
      for (const std::string& warning : row.warnings) report_.skipped.push_back(row.name + ": " + warning);
    }
    link_jump_hosts_of(made);
    return std::nullopt;
  }

  ImportReport& report() { return report_; }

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
      auto groups = list_groups(store_);
      if (!groups) return tl::unexpected(std::move(groups.error()));
      if (const Group* found = find_group_by_name(*groups, parent, name)) {
        parent = found->id;
      } else {
        GroupInput input;
        input.parent_id = parent;
        input.name = std::string(trim_white_space(name));
        auto group = create_group(store_, input);
        if (!group) return tl::unexpected(std::move(group.error()));
        ++report_.groups_created;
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
      auto linked = link_jump_hosts(store_, links);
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

  Store& store_;
  std::vector<MergedImportRow> rows_;
  std::set<std::uint32_t> chosen_;
  ImportReport report_;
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

tl::expected<HostImportOutcome, CoreError> import_hosts(Store& store, const HostImportInput& input) {
  auto loaded = load_host_import_source(input.source);
  if (!loaded) return tl::unexpected(std::move(loaded.error()));
  if (loaded->digest != input.digest) {
    return tl::unexpected(CoreError::invalid_input("the source changed since the preview; preview it again"));
  }
  auto merged = analyse_import_rows(store, std::move(loaded->rows));
  if (!merged) return tl::unexpected(std::move(merged.error()));
  HostImport import(store, std::move(*merged), input.rows);
  HostImportOutcome outcome;
  outcome.error = import.run();
  outcome.report = std::move(import.report());
  outcome.source_label = std::move(loaded->source_label);
  return outcome;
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
