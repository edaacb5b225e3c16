#pragma once

// Requests that reach a remote host: the suite's keyed sshd, its key planted
// as a credential, and short ways to trust the server and save hosts that
// point at it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/inventory_fixture.hpp"
#include "support/keyed_sshd.hpp"

namespace qor::engine_test {

// Saves the server's host keys as known hosts of address:port, so that a
// session connects without asking about them.
void trust_host_keys(Store& store, const std::string& address, std::uint16_t port,
                     const std::vector<std::string>& host_key_lines);

// A host input for a server with a user and a credential of its own.
std::string remote_host_input(std::string_view name, const std::optional<std::string>& group, std::string_view address,
                              std::uint16_t port, std::string_view user, const std::string& credential);

class SshdApiTest : public test::KeyedSshdSuite<InventoryApiTest> {
 protected:
  // An unlocked vault and the sshd's key as the credential `credential_`.
  void SetUp() override;
  // Sessions end before the engine goes.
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

  std::string credential_;
};

}  // namespace qor::engine_test
