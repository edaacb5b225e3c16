// The imports of the OpenSSH client's own files: its known_hosts file and
// its client configuration.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <system_error>

#include "hostimport/hostimport_module.hpp"
#include "module/method_registry.hpp"
#include "qor/base/base64.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/base/files.hpp"
#include "qor/base/text.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/hostimport/hostimport_requests.hpp"
#include "qor/hostimport/openssh_import.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/json/value.hpp"
#include "qor/keys/public_key.hpp"
#include "qor/runtime/clock.hpp"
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

void log_import(HostImportModule& module, std::string summary, json::Value detail) {
  ActivityInput input(ActivityKind::Import, std::move(summary));
  const auto since_epoch = module.context().clock().system_now().time_since_epoch();
  input.at = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  input.with_detail(std::move(detail));
  module.context().log_activity(std::move(input));
}

// Host keys of the types the SSH client can check a server against;
// certificates and unknown types are not host keys it can trust this way.
bool supported_host_key(std::string_view algorithm) {
  return algorithm == "ssh-ed25519" || algorithm == "ssh-rsa" || algorithm == "ecdsa-sha2-nistp256" ||
         algorithm == "ecdsa-sha2-nistp384" || algorithm == "ecdsa-sha2-nistp521" ||
         algorithm == "sk-ecdsa-sha2-nistp256@openssh.com" || algorithm == "sk-ssh-ed25519@openssh.com";
}

std::optional<PublicKey> decode_host_key(std::string_view base64) {
  auto blob = base64_decode(base64);
  if (!blob) return std::nullopt;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(blob->data()), blob->size());
  auto key = parse_public_key_blob(bytes);
  if (!key || !supported_host_key(key->algorithm)) return std::nullopt;
  return std::move(*key);
}

Reply import_known_hosts(HostImportModule& module, api::ImportKnownHosts& fields) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  const std::filesystem::path path = chosen_path(fields.path, kDefaultKnownHosts);
  auto text = read_import_file(path);
  if (!text) return tl::unexpected(std::move(text.error()));

  KnownHostsParse parsed = qor::import_known_hosts(*text);
  ImportReport report;
  report.skipped = std::move(parsed.skipped);
  std::uint32_t added = 0;
  for (const KnownHostsEntry& entry : parsed.entries) {
    auto key = decode_host_key(entry.key_base64);
    if (!key) {
      report.skipped.push_back(entry.host_pattern + ": unsupported key " + entry.key_type);
      continue;
    }
    // The type stored is the key's own, whatever word the line gave it. A
    // key the user already trusts stays: a stale file must not replace it
    // and teach the user to click through a changed-key warning.
    auto written = add_known_host(**store, entry.host_pattern, key->algorithm, fingerprint_text(*key),
                                  openssh_line(*key), "imported");
    if (!written) return tl::unexpected(std::move(written.error()));
    if (*written == KnownHostAdd::Added) ++added;
    if (*written == KnownHostAdd::DifferentKeyKept) {
      report.skipped.push_back(entry.host_pattern + ": a different " + key->algorithm + " key is already trusted; kept");
    }
  }
  report.known_hosts_added = added;

  module.context().events().publish(Event(EventKind::KnownHostsChanged));
  log_import(module,
             "Imported " + std::to_string(added) + (added == 1 ? " host key" : " host keys") + " from " + path.string(),
             detail_object({{"source", "knownHosts"},
                            {"knownHostsAdded", added},
                            {"skipped", static_cast<std::uint64_t>(report.skipped.size())}}));
  return api::Response::of(api::ResponseKind::ImportReport, report);
}

Reply import_openssh_config(HostImportModule& module, api::ImportOpenSshConfig& fields) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  const std::filesystem::path path = chosen_path(fields.path, kDefaultSshConfig);
  auto text = read_import_file(path);
  if (!text) return tl::unexpected(std::move(text.error()));

  auto report = qor::import_openssh_config(**store, *text, fields.group_name);
  if (!report) return tl::unexpected(std::move(report.error()));

  module.context().events().publish(Event(EventKind::TreeChanged));
  module.context().events().publish(Event(EventKind::CredentialsChanged));
  const std::uint32_t hosts = report->hosts_created;
  log_import(module, "Imported " + std::to_string(hosts) + (hosts == 1 ? " host" : " hosts") + " from " + path.string(),
             detail_object({{"source", "openSshConfig"},
                            {"hostsCreated", hosts},
                            {"groupsCreated", report->groups_created},
                            {"credentialsCreated", report->credentials_created},
                            {"skipped", static_cast<std::uint64_t>(report->skipped.size())}}));
  return api::Response::of(api::ResponseKind::ImportReport, *report);
}

}  // namespace

void add_hostimport_methods(MethodRegistry& r) {
  r.add<api::ImportKnownHosts, &import_known_hosts>();
  r.add<api::ImportOpenSshConfig, &import_openssh_config>();
}

}  // namespace qor::methods
