// Creating what an OpenSSH client configuration describes: one new group,
// a key-file credential per distinct key file, a host per Host name, and
// the jump-host links between the imported hosts, all in one transaction:
// an import that fails or makes no host leaves nothing behind.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostimport/import_record.hpp"
#include "hostimport/key_file_credential.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/base/text.hpp"
#include "qor/hostimport/jump_host_text.hpp"
#include "qor/hostimport/openssh_import.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/inventory_batch.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/key_formats/key_files.hpp"
#include "qor/key_formats/key_material.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr std::string_view kDefaultGroupName = "Imported from OpenSSH";

// The last named component of a path ("id_ed25519" of "~/.ssh/id_ed25519/"),
// none when the path ends in a root or "..".
std::optional<std::string> file_name_of(const std::filesystem::path& path) {
  std::filesystem::path last;
  for (const std::filesystem::path& part : path) {
    if (!part.empty() && part != ".") last = part;
  }
  if (last.empty() || last == ".." || last.has_root_directory()) return std::nullopt;
  return from_utf8_lossy(last.native());
}

class OpenSshImport {
 public:
  OpenSshImport(InventoryBatch& store, OpenSshConfig config) : store_(store), config_(std::move(config)) {
    report_.skipped = std::move(config_.notes);
  }

  // The hosts made, in the order of the entries.
  const std::vector<Uuid>& host_ids() const { return host_ids_; }

  tl::expected<ImportReport, CoreError> run(const std::optional<std::string>& group_name) {
    if (config_.entries.empty()) return std::move(report_);
    if (auto ok = create_group(group_name); !ok) return tl::unexpected(std::move(ok.error()));
    if (auto ok = create_credentials(); !ok) return tl::unexpected(std::move(ok.error()));
    create_hosts();
    if (report_.hosts_created == 0) {
      // A group and key credentials for no host would only be clutter to
      // delete by hand.
      store_.discard();
      report_.groups_created = 0;
      report_.credentials_created = 0;
      return std::move(report_);
    }
    if (auto ok = link_jump_hosts(); !ok) return tl::unexpected(std::move(ok.error()));
    return std::move(report_);
  }

 private:
  tl::expected<void, CoreError> create_group(const std::optional<std::string>& group_name) {
    GroupInput input;
    input.name = group_name.value_or(std::string(kDefaultGroupName));
    auto group = store_.create_group(input);
    if (!group) return tl::unexpected(std::move(group.error()));
    group_id_ = group->id;
    report_.groups_created = 1;
    return {};
  }

  // Only the first key file of a block is used: that is the one the client
  // offers first.
  tl::expected<void, CoreError> create_credentials() {
    for (const OpenSshHostEntry& entry : config_.entries) {
      if (entry.identity_files.empty()) continue;
      const std::string& written = entry.identity_files.front();
      if (credentials_.contains(written)) continue;
      auto id = hostimport_detail::create_key_file_credential(store_, written,
                                                              file_name_of(expand_home(written)).value_or(written));
      if (!id) return tl::unexpected(std::move(id.error()));
      credentials_.emplace(written, *id);
      ++report_.credentials_created;
    }
    return {};
  }

  void create_hosts() {
    for (const OpenSshHostEntry& entry : config_.entries) {
      if (hosts_.contains(entry.name)) {
        report_.skipped.push_back("Host " + entry.name + " (duplicate)");
        continue;
      }
      HostInput input;
      input.group_id = group_id_;
      input.name = entry.name;
      input.address = entry.host_name.value_or(entry.name);
      input.port = entry.port.value_or(22);
      input.overrides.username = entry.user;
      if (!entry.identity_files.empty()) input.overrides.credential_id = credentials_.at(entry.identity_files.front());
      input.tags = {"imported"};
      auto host = store_.create_host(input);
      if (!host) {
        report_.skipped.push_back("Host " + entry.name + ": " + host.error().message());
        continue;
      }
      hosts_.emplace(entry.name, host->id);
      host_ids_.push_back(host->id);
      ++report_.hosts_created;
    }
  }

  // Only the last hop can be stored: a host keeps a single jump host, and
  // the last hop is the one that reaches the host itself. Every link is
  // found from the name index and handed to the store at once, which
  // checks the chains on one resolved tree instead of walking each chain
  // again per host.
  tl::expected<void, CoreError> link_jump_hosts() {
    // Sentences keep the order of the entries: a refused link's sentence
    // takes the place its entry had.
    std::vector<JumpLink> links;
    std::vector<std::pair<std::string, std::optional<std::size_t>>> notes;  // sentence, or the link it waits for
    for (const OpenSshHostEntry& entry : config_.entries) {
      const auto own = hosts_.find(entry.name);
      if (own == hosts_.end() || entry.proxy_jump.empty()) continue;
      const std::string& hop = entry.proxy_jump.back();
      const auto jump = hosts_.find(parse_jump_host_text(hop).host);
      if (jump == hosts_.end() || jump->second == own->second) {
        notes.emplace_back("Host " + entry.name + ": ProxyJump " + hop + " is not a saved host; link it by hand",
                           std::nullopt);
        continue;
      }
      notes.emplace_back("Host " + entry.name + ": ProxyJump not linked (", links.size());
      links.push_back(JumpLink{own->second, jump->second});
    }
    std::vector<std::optional<CoreError>> outcomes;
    if (!links.empty()) {
      auto linked = store_.link_jump_hosts(links);
      if (!linked) return tl::unexpected(std::move(linked.error()));
      outcomes = std::move(*linked);
    }
    for (auto& [sentence, link] : notes) {
      if (!link) {
        report_.skipped.push_back(std::move(sentence));
      } else if (const auto& refused = outcomes[*link]) {
        report_.skipped.push_back(sentence + refused->message() + ")");
      }
    }
    return {};
  }

  InventoryBatch& store_;
  OpenSshConfig config_;
  ImportReport report_;
  std::optional<Uuid> group_id_;
  std::map<std::string, Uuid> credentials_;  // key file as written -> credential
  std::map<std::string, Uuid> hosts_;        // name -> host created by this import
  std::vector<Uuid> host_ids_;
};

}  // namespace

tl::expected<ImportReport, CoreError> import_openssh_config(Store& store, std::string_view text,
                                                            const std::optional<std::string>& group_name,
                                                            ImportTrace* trace) {
  OpenSshConfig config = parse_openssh_config(text);
  return run_inventory_batch(store, [&](InventoryBatch& batch) -> tl::expected<ImportReport, CoreError> {
    OpenSshImport import(batch, std::move(config));
    auto report = import.run(group_name);
    if (!report) return report;
    if (trace) trace->made = import.host_ids();
    const ImportDone done{*report, import.host_ids(), {}};
    if (auto recorded = hostimport_detail::record_import(batch, trace, done); !recorded) {
      return tl::unexpected(std::move(recorded.error()));
    }
    return report;
  });
}

}  // namespace qor
