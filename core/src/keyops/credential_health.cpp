#include "qor/keyops/credential_health.hpp"

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qor/base/text.hpp"
#include "qor/inventory/account.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/key_formats/key_material.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/keyops/key_targets.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;

struct KeyShape {
  std::string type;
  std::uint32_t bits = 0;
};

// The stored key fields, else (for keys only) the public key read from the
// secret and kept on the record for the next report.
std::optional<KeyShape> key_shape(Store& store, const CredentialRecord& record) {
  if (record.key_type && record.key_bits) return KeyShape{*record.key_type, *record.key_bits};
  if (record.kind != CredentialKind::PrivateKey && record.kind != CredentialKind::KeyFile) return std::nullopt;
  auto secret = credential_secret(store, record.id);
  if (!secret) return std::nullopt;
  auto info = secret_public_key(secret->secret);
  if (!info) return std::nullopt;
  (void)set_credential_public_key(store, record.id, info->openssh, info->algorithm, info->bits);
  return KeyShape{info->algorithm, info->bits};
}

std::optional<std::string> weakness(const KeyShape& key) {
  if (key.type == "ssh-dss") return std::string("DSA key");
  const bool rsa = key.type == "ssh-rsa" || (key.type.size() > 7 && key.type.starts_with("ssh-rsa")) ||
                   key.type.starts_with("rsa-sha2");
  if (rsa && key.bits < 3072) return "RSA key of " + std::to_string(key.bits) + " bits";
  return std::nullopt;
}

KeyHealthIssue about(const CredentialRecord& record, KeyIssueKind issue, KeyIssueFix fix, std::string detail) {
  KeyHealthIssue item;
  item.issue = issue;
  item.fix = fix;
  item.credential_id = record.id;
  item.credential_label = record.label;
  item.detail = std::move(detail);
  return item;
}

}  // namespace

tl::expected<CredentialHealth, CoreError> credential_health(Store& store, std::uint32_t key_max_age_days,
                                                            std::int64_t now_ms) {
  CredentialHealth report;
  report.key_max_age_days = key_max_age_days;
  auto credentials = list_credentials(store);
  if (!credentials) return tl::unexpected(std::move(credentials.error()));
  std::unordered_map<std::string, const CredentialRecord*> by_id;
  for (const CredentialRecord& record : *credentials) by_id[record.id.to_string()] = &record;
  // A password no host, group or account names may still be a login's
  // stored password, the one sudo is given after a key replaced it there.
  std::set<std::string> sudo_passwords;
  std::vector<KeyHealthIssue> password_logins;
  auto walked = for_each_host_login(store, [&](const Host& host, const HostAccountView& login) {
    if (auto sudo = stored_password_credential(store, host.id, login)) sudo_passwords.insert(sudo->to_string());
    if (!login.credential_id || trim_white_space(login.username).empty()) return;
    const auto found = by_id.find(login.credential_id->to_string());
    if (found == by_id.end() || found->second->kind != CredentialKind::Password) return;
    KeyHealthIssue item =
        about(*found->second, KeyIssueKind::PasswordLogin, KeyIssueFix::DeployKey, "Logs in with a password");
    item.host_id = host.id;
    item.host_name = host.name;
    if (login.id) {
      item.account_id = login.id;
      item.account_label = login.label;
    }
    item.username = login.username;
    password_logins.push_back(std::move(item));
  });
  if (!walked) return tl::unexpected(std::move(walked.error()));
  for (const CredentialRecord& record : *credentials) {
    const std::optional<KeyShape> key = key_shape(store, record);
    if (record.usage_count == 0 && !sudo_passwords.contains(record.id.to_string())) {
      report.items.push_back(about(record, KeyIssueKind::Unused, KeyIssueFix::Delete, "No host, group or account uses it"));
      continue;
    }
    if (!key) continue;
    if (auto weak = weakness(*key)) {
      report.items.push_back(
          about(record, KeyIssueKind::WeakKey, KeyIssueFix::Rotate, *weak + "; use ed25519 or RSA 3072+"));
    }
    const std::int64_t days = (now_ms - record.created_at) / kDayMs;
    if (key_max_age_days != 0 && days > static_cast<std::int64_t>(key_max_age_days)) {
      report.items.push_back(about(record, KeyIssueKind::OldKey, KeyIssueFix::Rotate,
                                   std::string(record.generated ? "Generated " : "Added ") + std::to_string(days) +
                                       " days ago"));
    }
  }

  for (KeyHealthIssue& item : password_logins) report.items.push_back(std::move(item));
  return report;
}

}  // namespace qor
