#pragma once

// The server the SFTP benchmarks copy and list against: a sandbox sshd,
// reached directly and through a relay that delays each direction, with a
// context that trusts both addresses and logs in with the test user's key.

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <openssl/crypto.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "qor/ssh/static_auth.hpp"
#include "support/keyed_sshd.hpp"
#include "support/ssh_client.hpp"
#include "support/tcp_relay.hpp"
#include "support/temp_dir.hpp"

namespace qor::bench {

struct SftpBenchHost {
  // `folder_prefix` names the local folder; `delay` applies to each
  // direction of the relayed address.
  SftpBenchHost(const std::string& folder_prefix, std::chrono::milliseconds delay) : runtime(2) {
    auto started = test::start_keyed_sshd();
    if (!started) throw std::runtime_error(started.error());
    sshd.emplace(std::move(*started));
    auto made = test::TempDir::create(folder_prefix);
    if (!made) throw std::runtime_error(made.error());
    dir.emplace(std::move(*made));
    auto relayed = test::TcpRelay::start(sshd->host(), sshd->port());
    if (!relayed) throw std::runtime_error(relayed.error());
    relay.emplace(std::move(*relayed));
    relay->set_delay(test::TcpRelay::Direction::to_server, delay);
    relay->set_delay(test::TcpRelay::Direction::to_client, delay);
    clock = std::make_shared<SystemClock>();
    verifier = std::make_shared<KnownHostsVerifier>("");
    verifier->add_line(sshd->endpoint().known_hosts_line());
    verifier->add_line(sshd->endpoint().via(relay->host(), relay->port()).known_hosts_line());
    auto login = std::make_shared<SecretAuthenticator>();
    login->set(std::nullopt, SecretAuthenticator::private_key(test::user_key().private_text));
    context.host_keys = verifier;
    context.login = login;
    // OpenSSL registers its clean-up at first use; done here, it runs after
    // this object's destructor has closed the connections, which still send
    // their disconnect (at exit, a pooled connection closed later crashed in
    // OpenSSL's freed random generator).
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    runtime.start();
  }

  test::Endpoint endpoint(bool slow) const {
    return slow ? sshd->endpoint().via(relay->host(), relay->port()) : sshd->endpoint();
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future).get();
  }

  // A new pooled connection and SFTP client on it.
  SftpLink open(bool slow, const std::shared_ptr<ConnectionPool>& pool) {
    auto link = run(sftp_start_channel(pool, test::spec_for(endpoint(slow), slow ? "slow" : "fast"), context));
    if (!link) throw std::runtime_error(link.error().message());
    return std::move(*link);
  }

  Runtime runtime;
  std::optional<test::SshdHost> sshd;
  std::optional<test::TempDir> dir;
  std::optional<test::TcpRelay> relay;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<KnownHostsVerifier> verifier;
  SshContext context;
};

}  // namespace qor::bench
