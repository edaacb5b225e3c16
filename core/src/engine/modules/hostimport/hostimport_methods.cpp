// The host imports: the OpenSSH client's own files (its known_hosts file
// and its client configuration), PuTTY's sessions and CSV host files with
// their preview, and the CSV template.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "engine/modules/hostimport/hostimport_module.hpp"
#include "module/method_registry.hpp"
#include "qor/activity/activity.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/base/base64.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/base/files.hpp"
#include "qor/base/text.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/events/events.hpp"
#include "qor/hostimport/hostimport_requests.hpp"
#include "qor/hostimport/import_trace.hpp"
#include "qor/hostimport/openssh_import.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/json/value.hpp"
#include "qor/key_formats/public_key.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

constexpr std::string_view kDefaultKnownHosts = "~/.ssh/known_hosts";
constexpr std::string_view kDefaultSshConfig = "~/.ssh/config";

// Import files are read whole into memory: a limit well above any real
// client configuration or known_hosts file keeps a huge or sparse file
// named by mistake from costing minutes and gigabytes.
constexpr std::size_t kMaxImportFileBytes = 16 * 1024 * 1024;

// A user's file read whole, as UTF-8 text.
tl::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  auto text = read_bounded_file(path, kMaxImportFileBytes);
  if (!text) return tl::unexpected(std::move(text.error()));
  if (!is_valid_utf8(*text)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

// The file an import reads: the path given, or the client's default, with
// a leading "~" standing for the home folder either way.
std::filesystem::path chosen_path(const std::optional<std::string>& given, std::string_view fallback) {
  return expand_home(given ? std::string_view(*given) : fallback);
}

tl::expected<std::string, CoreError> read_import_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return tl::unexpected(CoreError::invalid_input("cannot read " + path.string() + ": " + text.error()));
  return std::move(*text);
}

// Activity details keep their keys in ascending byte order.
json::Value detail_object(std::map<std::string, json::Value> members) {
  json::Value::Object object;
  for (auto& [key, value] : members) object.push_back(json::Value::Member{key, std::move(value)});
  return json::Value(std::move(object));
}

ActivityInput import_entry(HostImportModule& module, std::string summary, json::Value detail,
                           ActivityKind kind = ActivityKind::Import) {
  ActivityInput input(kind, std::move(summary));
  input.at = module.context().clock().system_ms();
  input.with_detail(std::move(detail));
  return input;
}

void announce_entry(HostImportModule& module, ActivityEntry entry) {
  module.context().events().publish(Event(EventKind::ActivityAdded, ActivityAdded{std::move(entry)}));
}

// The entry went in with the import's writes and is announced now; an
// import that stored nothing has it recorded on its own (on the blocking
// pool, where these handlers run).
void finish_trace(HostImportModule& module, ImportTrace& trace, const ImportDone& done) {
  if (trace.recorded) {
    announce_entry(module, std::move(*trace.recorded));
  } else if (trace.entry) {
    module.context().log_activity(trace.entry(done));
  }
}

Reply import_known_hosts(HostImportModule& module, Store& store, api::ImportKnownHosts& fields) {
  const std::filesystem::path path = chosen_path(fields.path, kDefaultKnownHosts);
  auto text = read_import_file(path);
  if (!text) return tl::unexpected(std::move(text.error()));

  ImportTrace trace;
  trace.entry = [&module, &path](const ImportDone& done) {
    const std::uint32_t added = done.report.known_hosts_added;
    return import_entry(
        module, "Imported " + std::to_string(added) + (added == 1 ? " host key" : " host keys") + " from " + path.string(),
        detail_object({{"source", "knownHosts"},
                       {"knownHostsAdded", added},
                       {"skipped", static_cast<std::uint64_t>(done.report.skipped.size())}}));
  };
  auto imported = import_known_hosts_into(store, *text, &trace);
  if (!imported) return tl::unexpected(std::move(imported.error()));

  module.context().events().publish(Event(EventKind::KnownHostsChanged));
  finish_trace(module, trace, ImportDone{*imported, trace.made, {}});
  return api::Response::of(api::ResponseKind::ImportReport, *imported);
}

Reply import_openssh_config(HostImportModule& module, Store& store, api::ImportOpenSshConfig& fields) {
  const std::filesystem::path path = chosen_path(fields.path, kDefaultSshConfig);
  auto text = read_import_file(path);
  if (!text) return tl::unexpected(std::move(text.error()));

  ImportTrace trace;
  trace.entry = [&module, &path](const ImportDone& done) {
    const std::uint32_t hosts = done.report.hosts_created;
    return import_entry(
        module, "Imported " + std::to_string(hosts) + (hosts == 1 ? " host" : " hosts") + " from " + path.string(),
        detail_object({{"source", "openSshConfig"},
                       {"hostsCreated", hosts},
                       {"groupsCreated", done.report.groups_created},
                       {"credentialsCreated", done.report.credentials_created},
                       {"hostIds", activity_hosts_member(done.made).value},
                       {"skipped", static_cast<std::uint64_t>(done.report.skipped.size())}}));
  };
  auto report = qor::import_openssh_config(store, *text, fields.group_name, &trace);
  if (!report) return tl::unexpected(std::move(report.error()));

  module.context().events().publish(Event(EventKind::TreeChanged));
  module.context().events().publish(Event(EventKind::CredentialsChanged));
  finish_trace(module, trace, ImportDone{*report, trace.made, {}});
  return api::Response::of(api::ResponseKind::ImportReport, *report);
}

// The file and the store are read on the blocking pool, so other requests
// go on while a large source is read and compared.
asio::awaitable<Reply> preview_host_import(HostImportModule& module, api::PreviewHostImport& fields) {
  auto store = module.context().store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  // Named first: g++ 12 destroys a capturing lambda twice when it is a
  // temporary inside a co_await expression.
  auto job = [store = *store, source = fields.source] {
    auto preview = qor::preview_host_import(*store, source);
    // The page shows neither the notes nor the tags of a row, and a large
    // file's notes can make up much of the reply; the import reads them
    // from the source again.
    if (preview) {
      for (HostImportRow& row : preview->rows) {
        row.notes.reset();
        row.tags.clear();
      }
    }
    return preview;
  };
  auto preview = co_await run_blocking(module.context().blocking_pool(), std::move(job));
  if (!preview) co_return tl::unexpected(std::move(preview.error()));
  co_return api::Response::of(api::ResponseKind::HostImportPreview, *preview);
}

std::string import_source_label(const HostImportSource& source, const std::string& label) {
  if (std::holds_alternative<HostImportPuttyRegistry>(source.kind)) return "PuTTY";
  if (std::holds_alternative<HostImportPuttyRegFile>(source.kind)) return "PuTTY (" + label + ")";
  return label;
}

// What an import stored is published even when it ended early on a store
// error, so the tree on screen shows the hosts that were made; only the
// activity entry is left out then, since the import did not finish.
void publish_import_changes(HostImportModule& module, const ImportReport& report) {
  if (report.groups_created != 0 || report.hosts_created != 0) {
    module.context().events().publish(Event(EventKind::TreeChanged));
  }
  if (report.credentials_created != 0) module.context().events().publish(Event(EventKind::CredentialsChanged));
}

asio::awaitable<Reply> import_hosts(HostImportModule& module, api::ImportHosts& fields) {
  auto store = module.context().store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  const HostImportSource& source = fields.input.source;
  const bool putty = !std::holds_alternative<HostImportCsv>(source.kind);
  auto trace = std::make_shared<ImportTrace>();
  trace->entry = [&module, source, putty](const ImportDone& done) {
    const ImportReport& report = done.report;
    const std::uint32_t hosts = report.hosts_created;
    json::Value detail = detail_object({{"credentialsCreated", report.credentials_created},
                                        {"groupsCreated", report.groups_created},
                                        {"hostIds", activity_hosts_member(done.made).value},
                                        {"hostsCreated", hosts},
                                        {"skipped", static_cast<std::uint64_t>(report.skipped.size())},
                                        {"source", std::string(source_kind_text(source))}});
    std::string summary = "Imported " + std::to_string(hosts) + (hosts == 1 ? " host" : " hosts") + " from " +
                          import_source_label(source, std::string(done.source_label));
    return import_entry(module, std::move(summary), std::move(detail),
                        putty ? ActivityKind::PuttyImport : ActivityKind::CsvImport);
  };
  auto job = [store = *store, input = fields.input, trace] { return qor::import_hosts(*store, input, trace.get()); };
  auto outcome = co_await run_blocking(module.context().blocking_pool(), std::move(job));
  if (!outcome) co_return tl::unexpected(std::move(outcome.error()));
  publish_import_changes(module, outcome->report);
  if (outcome->error) co_return tl::unexpected(std::move(*outcome->error));
  // The entry was written with the hosts; only its announcement is left.
  if (trace->recorded) announce_entry(module, std::move(*trace->recorded));
  co_return api::Response::of(api::ResponseKind::ImportReport, outcome->report);
}

// Needs no store, so it works while the vault is locked.
asio::awaitable<Reply> save_host_import_template(HostImportModule& module, api::SaveHostImportTemplate& fields) {
  auto job = [path = fields.path] { return qor::save_host_import_template(path); };
  auto saved = co_await run_blocking(module.context().blocking_pool(), std::move(job));
  if (!saved) co_return tl::unexpected(std::move(saved.error()));
  co_return api::Response::unit();
}

}  // namespace

void add_hostimport_methods(MethodRegistry& r) {
  r.add<api::ImportKnownHosts, &import_known_hosts>(kOpenStore);
  r.add<api::ImportOpenSshConfig, &import_openssh_config>(kOpenStore);
  r.add<api::PreviewHostImport, &preview_host_import>();
  r.add<api::ImportHosts, &import_hosts>();
  r.add<api::SaveHostImportTemplate, &save_host_import_template>();
}

}  // namespace qor::methods
