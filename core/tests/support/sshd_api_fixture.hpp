#pragma once

// Requests that reach a remote host: an sshd that takes one fresh key, the
// key planted as a credential, and short ways to trust the server and save
// hosts that point at it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/inventory_fixture.hpp"
#include "support/keys.hpp"
#include "support/sshd_host.hpp"
#include "support/sshd_with_key.hpp"

namespace qor::engine_test {

// Saves the server's host keys as known hosts of address:port, so that a
// session connects without asking about them.
void trust_host_keys(Store& store, const std::string& address, std::uint16_t port,
                     const std::vector<std::string>& host_key_lines);

// A host input for a server with a user and a credential of its own.
std::string remote_host_input(std::string_view name, const std::optional<std::string>& group, std::string_view address,
                              std::uint16_t port, std::string_view user, const std::string& credential);

class SshdApiTest : public InventoryApiTest {
 protected:
  // An unlocked vault, the sshd and its key as the credential `credential_`.
  void SetUp() override;
  // Sessions end before their server goes, and the server before the engine.
  void TearDown() override;

  // A key-file credential; returns its id.
  std::string planted_credential(std::string_view label, const std::string& path);
  void trust_sshd();
  // A host input for the sshd on `port` as its user, with `credential`.
  std::string sshd_host_input(std::string_view name, std::uint16_t port, const std::string& credential,
                              const std::optional<std::string>& group = std::nullopt);
  // Saves a host that reaches the sshd with `credential_` and forgets what
  // saving it set off; returns its id.
  std::string add_sshd_host(std::string_view name, const std::optional<std::string>& group = std::nullopt);

  test::KeyPair key_;
  std::optional<test::SshdHost> sshd_;
  std::string credential_;
};

}  // namespace qor::engine_test
