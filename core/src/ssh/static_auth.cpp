#include "qor/ssh/static_auth.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "qor/ssh/connection.hpp"

namespace qor {

KnownHostsVerifier::KnownHostsVerifier(const std::string& known_hosts_text) {
  std::istringstream lines(known_hosts_text);
  std::string line;
  while (std::getline(lines, line)) add_line(line);
}

void KnownHostsVerifier::add_line(const std::string& line) {
  std::istringstream words(line);
  std::string hosts, type, blob;
  if (!(words >> hosts >> type >> blob) || hosts.front() == '#') return;
  Entry entry;
  std::istringstream parts(hosts);
  std::string pattern;
  while (std::getline(parts, pattern, ',')) entry.patterns.push_back(pattern);
  entry.key = type + " " + blob;
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

asio::awaitable<tl::expected<void, CoreError>> KnownHostsVerifier::verify_host_key(const std::string& host,
                                                                                   std::uint16_t port,
                                                                                   const HostKey& key) {
  const std::string pattern = host_pattern(host, port);
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (std::find(entry.patterns.begin(), entry.patterns.end(), pattern) == entry.patterns.end()) continue;
      if (entry.key == key.public_key) co_return tl::expected<void, CoreError>();
      known = true;
    }
  }
  co_return tl::make_unexpected(CoreError::host_key_rejected(
      known ? fmt::format("the host key for {} has changed and was not accepted", pattern)
            : fmt::format("the host key for {} was not accepted", pattern)));
}

void SecretAuthenticator::set(std::optional<Uuid> credential_id, Secret secret) {
  std::lock_guard lock(mutex_);
  secrets_[credential_id] = std::move(secret);
}

SecretAuthenticator::Secret SecretAuthenticator::password(std::string_view password) {
  Secret secret;
  secret.password.emplace(password);
  return secret;
}

SecretAuthenticator::Secret SecretAuthenticator::private_key(std::string_view key_text,
                                                             std::optional<std::string_view> passphrase) {
  Secret secret;
  secret.private_key.emplace(key_text);
  if (passphrase) secret.passphrase.emplace(*passphrase);
  return secret;
}

asio::awaitable<tl::expected<void, CoreError>> SecretAuthenticator::login(SshConnection& connection,
                                                                          const ConnectSpec& spec) {
  if (spec.username.empty())
    co_return tl::make_unexpected(CoreError::invalid_input(
        fmt::format("no username is set for {} (set one on the host or its group)", spec.label)));
  Secret secret;
  {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(spec.credential_id);
    if (it == secrets_.end()) it = secrets_.find(std::nullopt);
    if (it != secrets_.end()) {
      if (it->second.password) secret.password = it->second.password->clone();
      if (it->second.private_key) secret.private_key = it->second.private_key->clone();
      if (it->second.passphrase) secret.passphrase = it->second.passphrase->clone();
    }
  }
  auto reply = co_await connection.auth_none(spec.username);
  if (!reply) co_return tl::make_unexpected(reply.error());
  if (reply->accepted()) co_return tl::expected<void, CoreError>();

  if (secret.private_key) {
    auto key = PrivateKey::decode(*secret.private_key, secret.passphrase ? &*secret.passphrase : nullptr);
    if (!key) co_return tl::make_unexpected(CoreError::invalid_input(key.error()));
    reply = co_await connection.auth_public_key(spec.username, *key);
    if (!reply) co_return tl::make_unexpected(reply.error());
    if (reply->accepted()) co_return tl::expected<void, CoreError>();
  }
  if (secret.password && reply->allows("password")) {
    reply = co_await connection.auth_password(spec.username, *secret.password);
    if (!reply) co_return tl::make_unexpected(reply.error());
    if (reply->accepted()) co_return tl::expected<void, CoreError>();
  }
  co_return tl::make_unexpected(
      CoreError::auth_failed(fmt::format("{} did not accept any available authentication method", spec.label)));
}

}  // namespace qor
