// How an import merges the inventory's records of a backup file with the
// store's: which of them the store would refuse, how a group, host,
// account, credential or known host is recognised under another id, what
// differs between the two, and what is written.

#include <algorithm>
#include <string>
#include <utility>

#include "inventory_internal.hpp"
#include "qor/backup/backup_format.hpp"
#include "qor/base/text.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/json/codec.hpp"
#include "qor/store/backup_merge.hpp"

namespace qor {
namespace {

using K = ObjectKind;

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
  return match_name(c.label) + "|" + std::string(kWords[static_cast<std::size_t>(c.kind)]) + "|" + identity;
}

std::string host_key(const Host& h) {
  return match_name(h.address) + "|" + std::to_string(h.port) + "|" + match_name(h.name);
}

// Each group's names from the top down, within its own payload.
std::map<std::string, std::string> group_paths(const std::vector<Group>& groups) {
  std::map<std::string, const Group*> by_id;
  for (const auto& g : groups) by_id.emplace(g.id.to_string(), &g);
  std::map<std::string, std::string> out;
  for (const auto& g : groups) {
    std::vector<std::string> names{match_name(g.name)};
    const Group* at = &g;
    for (int depth = 0; depth < 1000 && at->parent_id; ++depth) {
      auto parent = by_id.find(at->parent_id->to_string());
      if (parent == by_id.end()) break;
      at = parent->second;
      names.push_back(match_name(at->name));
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

BackupMerge group_merge() {
  return BackupMerge{
      .kind = K::Group,
      .check =
          [](BackupPayload& p, std::vector<std::string>& notes) {
            std::erase_if(p.groups, [&](const Group& g) {
              if (validate_node_name(g.name)) return false;
              notes.emplace_back("A group without a valid name was left out");
              return true;
            });
            drop_repeated_ids(p.groups, "group", notes);
          },
      .ids = [](const BackupPayload& p) { return record_ids(p.groups); },
      .match =
          [](ImportPlan& plan) {
            const auto file_paths = group_paths(plan.file->groups), local_paths = group_paths(plan.current->groups);
            match_import_records(
                plan, K::Group,
                match_entries(plan.file->groups, [&](const Group& g) { return file_paths.at(g.id.to_string()); }),
                match_entries(plan.current->groups, [&](const Group& g) { return local_paths.at(g.id.to_string()); }),
                true);
          },
      .describe =
          [](ImportPlan& plan) {
            const BackupPayload& f = *plan.file;
            const BackupPayload& c = *plan.current;
            auto tr = [&](ObjectKind kind, const std::optional<Uuid>& id) { return translate_reference(plan, kind, id); };
            describe_records(plan, K::Group, f.groups, c.groups, true,
                             [&](const Group& r, const Group* o, ImportConflict& item, ImportDifferences& d) {
                               item.name = r.name;
                               item.detail = group_display(f.groups, r.id);
                               if (!o) return;
                               item.existing_name = group_display(c.groups, o->id);
                               d.add_if(r.name != o->name, "name");
                               d.add_if(tr(K::Group, r.parent_id) != o->parent_id, "parent group");
                               d.add_if(r.defaults.username != o->defaults.username, "username");
                               d.add_if(tr(K::Credential, r.defaults.credential_id) != o->defaults.credential_id,
                                        "credential");
                               d.add_if(tr(K::Host, r.defaults.jump_host_id) != o->defaults.jump_host_id, "jump host");
                               d.add_if(tr(K::Profile, r.defaults.profile_id) != o->defaults.profile_id, "profile");
                               d.add_if(r.color != o->color, "colour");
                             });
          },
      // Sub-groups of a copy, however deep, until nothing changes (a cycle
      // ends too).
      .follow =
          [](ImportMerge& m) {
            for (bool changed = true; changed;) {
              changed = false;
              for (const Group& g : m.plan.file->groups) {
                if (m.under_branch(K::Group, g.parent_id) && m.resolution(K::Group, g.id.to_string()) != nullptr) {
                  changed = m.take_new(K::Group, g.id.to_string()) || changed;
                }
              }
            }
          },
      // A group that replaces the store's own keeps its place in the tree:
      // the file says what the group is, not where the user has put it since.
      .write =
          [](ImportMerge& m) {
            const BackupPayload& c = *m.plan.current;
            auto names = names_of(c.groups, [](const Group& g) { return g.name; });
            m.write(K::Group, m.plan.file->groups, m.set.records.groups, [&](Group& g, const MergeResolution& r) {
              g.id = ImportMerge::target_uuid(r);
              if (r.action == MergeAction::Replace) {
                if (const Group* own = find_record(c.groups, r.target)) g.sort_order = own->sort_order;
              }
              g.parent_id = m.ref(K::Group, g.parent_id);
              g.defaults.credential_id = m.ref(K::Credential, g.defaults.credential_id);
              g.defaults.jump_host_id = m.ref(K::Host, g.defaults.jump_host_id);
              g.defaults.profile_id = m.ref(K::Profile, g.defaults.profile_id);
              if (r.copy) g.name = unique_name(g.name, names);
              return true;
            });
          },
  };
}

BackupMerge host_merge() {
  return BackupMerge{
      .kind = K::Host,
      .check =
          [](BackupPayload& p, std::vector<std::string>& notes) {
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
          },
      .ids = [](const BackupPayload& p) { return record_ids(p.hosts); },
      .match =
          [](ImportPlan& plan) {
            match_import_records(plan, K::Host, match_entries(plan.file->hosts, host_key),
                                 match_entries(plan.current->hosts, host_key), true);
          },
      .describe =
          [](ImportPlan& plan) {
            auto tr = [&](ObjectKind kind, const std::optional<Uuid>& id) { return translate_reference(plan, kind, id); };
            describe_records(
                plan, K::Host, plan.file->hosts, plan.current->hosts, true,
                [&](const Host& r, const Host* o, ImportConflict& item, ImportDifferences& d) {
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
                });
          },
      // A host that replaces the store's own keeps its place in the tree, its
      // creation time and its password-login switch.
      .write =
          [](ImportMerge& m) {
            const BackupPayload& c = *m.plan.current;
            auto names = names_of(c.hosts, [](const Host& h) { return h.name; });
            m.write(K::Host, m.plan.file->hosts, m.set.records.hosts, [&](Host& h, const MergeResolution& r) {
              h.id = ImportMerge::target_uuid(r);
              if (r.action == MergeAction::Replace) {
                if (const Host* own = find_record(c.hosts, r.target)) {
                  h.sort_order = own->sort_order;
                  h.created_at = own->created_at;
                  h.password_login_off_at = own->password_login_off_at;
                }
              }
              h.group_id = m.ref(K::Group, h.group_id);
              h.overrides.credential_id = m.ref(K::Credential, h.overrides.credential_id);
              h.overrides.jump_host_id = m.ref(K::Host, h.overrides.jump_host_id);
              h.overrides.profile_id = m.ref(K::Profile, h.overrides.profile_id);
              h.monitor_account_id = m.ref(K::Account, h.monitor_account_id);
              h.updated_at = m.now;
              if (r.copy) h.name = unique_name(h.name, names);
              return true;
            });
          },
  };
}

K owner_kind(const NodeRef& owner) { return owner.is_host() ? K::Host : K::Group; }

BackupMerge account_merge() {
  return BackupMerge{
      .kind = K::Account,
      .check =
          [](BackupPayload& p, std::vector<std::string>& notes) {
            std::erase_if(p.accounts, [&](const Account& a) {
              if (valid_account(a)) return false;
              notes.push_back("Account " + a.label + " was left out (not valid)");
              return true;
            });
            drop_repeated_ids(p.accounts, "account", [](const Account& a) { return a.label; }, notes);
          },
      .ids = [](const BackupPayload& p) { return record_ids(p.accounts); },
      // The owner in a file account's key is the store's owner it was matched
      // to.
      .match =
          [](ImportPlan& plan) {
            auto owner_text = [&](const NodeRef& owner, bool file_side) {
              const Uuid id =
                  file_side ? translate_reference(plan, owner_kind(owner), owner.id).value_or(owner.id) : owner.id;
              return (owner.is_host() ? "h:" : "g:") + id.to_string();
            };
            match_import_records(plan, K::Account, match_entries(plan.file->accounts, [&](const Account& a) {
                                   return owner_text(a.owner, true) + "|" + match_name(a.label);
                                 }),
                                 match_entries(plan.current->accounts, [&](const Account& a) {
                                   return owner_text(a.owner, false) + "|" + match_name(a.label);
                                 }),
                                 true);
          },
      // An account whose owner has no counterpart is compared with its own
      // owner id, so it shows as a conflict on "owner" rather than as the
      // same record (which a merge would drop).
      .describe =
          [](ImportPlan& plan) {
            const BackupPayload& f = *plan.file;
            auto tr = [&](ObjectKind kind, const std::optional<Uuid>& id) { return translate_reference(plan, kind, id); };
            describe_records(plan, K::Account, f.accounts, plan.current->accounts, true,
                             [&](const Account& r, const Account* o, ImportConflict& item, ImportDifferences& d) {
                               item.name = r.label;
                               std::string owner;
                               if (r.owner.is_host()) {
                                 if (const Host* h = find_record(f.hosts, r.owner.id.to_string())) owner = h->name;
                               } else if (const Group* g = find_record(f.groups, r.owner.id.to_string())) {
                                 owner = "group " + g->name;
                               }
                               item.detail = r.username + " on " + owner;
                               if (!o) return;
                               item.existing_name = o->label;
                               const auto owner_id = tr(owner_kind(r.owner), r.owner.id).value_or(r.owner.id);
                               d.add_if(r.label != o->label, "label");
                               d.add_if(r.username != o->username, "username");
                               d.add_if(tr(K::Credential, r.credential_id) != o->credential_id, "credential");
                               d.add_if(r.role != o->role, "role");
                               d.add_if(r.owner.kind != o->owner.kind || owner_id != o->owner.id, "owner");
                             });
          },
      .follow =
          [](ImportMerge& m) {
            for (const Account& a : m.plan.file->accounts) {
              if (m.under_branch(owner_kind(a.owner), a.owner.id) && m.resolution(K::Account, a.id.to_string())) {
                m.take_new(K::Account, a.id.to_string());
              }
            }
          },
      // An account whose owner is in neither the file nor the store is left out.
      .write =
          [](ImportMerge& m) {
            const BackupPayload& c = *m.plan.current;
            m.write(K::Account, m.plan.file->accounts, m.set.records.accounts, [&](Account& a, const MergeResolution& r) {
              auto owner = m.ref(owner_kind(a.owner), a.owner.id);
              if (!owner) return false;
              a.id = ImportMerge::target_uuid(r);
              a.owner.id = *owner;
              a.credential_id = m.ref(K::Credential, a.credential_id);
              if (r.copy) {
                std::vector<std::string> taken;
                for (const auto& other : c.accounts) {
                  if (other.owner == a.owner) taken.push_back(other.label);
                }
                a.label = unique_name(a.label, taken);
              }
              return true;
            });
          },
  };
}

BackupMerge credential_merge() {
  return BackupMerge{
      .kind = K::Credential,
      .check =
          [](BackupPayload& p, std::vector<std::string>& notes) {
            std::erase_if(p.credentials, [&](const CredentialBackup& c) {
              if (c.secret && valid_name(c.label)) return false;
              notes.push_back("Credential " + c.label + " was left out (no secret)");
              return true;
            });
            drop_repeated_ids(p.credentials, "credential", [](const CredentialBackup& c) { return c.label; }, notes);
          },
      .ids = [](const BackupPayload& p) { return record_ids(p.credentials); },
      .match =
          [](ImportPlan& plan) {
            match_import_records(plan, K::Credential, match_entries(plan.file->credentials, credential_key),
                                 match_entries(plan.current->credentials, credential_key), true);
          },
      .describe =
          [](ImportPlan& plan) {
            describe_records(plan, K::Credential, plan.file->credentials, plan.current->credentials, true,
                             [](const CredentialBackup& r, const CredentialBackup* o, ImportConflict& item,
                                ImportDifferences& d) {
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
          },
      .write =
          [](ImportMerge& m) {
            auto names = names_of(m.plan.current->credentials, [](const CredentialBackup& x) { return x.label; });
            for (const CredentialBackup& record : m.plan.file->credentials) {
              const MergeResolution* r = m.resolution(K::Credential, record.id.to_string());
              if (r == nullptr || r->action == MergeAction::Keep) continue;
              CredentialBackup copy = clone_credential(record);
              copy.id = ImportMerge::target_uuid(*r);
              if (r->copy) copy.label = unique_name(copy.label, names);
              m.set.records.credentials.push_back(std::move(copy));
            }
          },
  };
}

}  // namespace

std::vector<BackupMerge> inventory_backup_merges() {
  std::vector<BackupMerge> out;
  out.push_back(group_merge());
  out.push_back(host_merge());
  out.push_back(account_merge());
  out.push_back(credential_merge());
  return out;
}

// Known hosts are matched by pattern and key type, never by id.
std::vector<BackupMerge> known_host_backup_merges() {
  auto known_key = [](const KnownHostBackup& k) { return k.host_pattern + "|" + k.key_type; };
  std::vector<BackupMerge> out;
  out.push_back(BackupMerge{
      .kind = K::KnownHost,
      .check =
          [](BackupPayload& p, std::vector<std::string>& notes) {
            std::erase_if(p.known_hosts, [](const KnownHostBackup& k) {
              return trim_white_space(k.host_pattern).empty() || k.key_type.empty() || k.public_key.empty();
            });
            drop_repeated(
                p.known_hosts, [](const KnownHostBackup& k) { return k.host_pattern + "\n" + k.key_type; },
                [](const KnownHostBackup& k) {
                  return "The " + k.key_type + " key of " + k.host_pattern + " was left out: the file holds another " +
                         k.key_type + " key for " + k.host_pattern;
                },
                notes);
          },
      .ids = [](const BackupPayload& p) { return record_ids(p.known_hosts); },
      .match =
          [known_key](ImportPlan& plan) {
            match_import_records(plan, K::KnownHost, match_entries(plan.file->known_hosts, known_key),
                                 match_entries(plan.current->known_hosts, known_key), false);
          },
      .describe =
          [](ImportPlan& plan) {
            describe_records(plan, K::KnownHost, plan.file->known_hosts, plan.current->known_hosts, false,
                             [](const KnownHostBackup& r, const KnownHostBackup* o, ImportConflict& item,
                                ImportDifferences& d) {
                               item.name = r.host_pattern;
                               item.detail = r.key_type + " " + r.fingerprint;
                               if (!o) return;
                               item.existing_name = o->host_pattern + " " + o->key_type;
                               d.add_if(r.fingerprint != o->fingerprint, "fingerprint");
                             });
          },
      // Whatever the file says, a key that came in from a file was never
      // approved on this computer: it is stored as imported.
      .write =
          [](ImportMerge& m) {
            m.write(K::KnownHost, m.plan.file->known_hosts, m.set.records.known_hosts,
                    [](KnownHostBackup& k, const MergeResolution& r) {
                      k.id = ImportMerge::target_uuid(r);
                      k.source = "imported";
                      return true;
                    });
          },
  });
  return out;
}

}  // namespace qor
