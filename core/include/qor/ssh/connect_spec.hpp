#pragma once

// What one connection is made to: the resolved address, login and jump host
// of a host and account, plus the key under which the pool shares it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qor/base/uuid.hpp"

namespace qor {

struct ConnectSpec {
  // Every connection to this host with this account is pooled under it.
  std::string pool_key;
  // The host's display name: error texts, log lines, login questions.
  std::string label;
  // Host name or address exactly as stored; never resolved for a jump target.
  std::string address;
  std::uint16_t port = 22;
  // Empty when no user is set.
  std::string username;
  std::optional<Uuid> credential_id;
  std::optional<std::string> start_directory;
  // The jump host's own complete spec. Immutable once built, so copies of a
  // spec share it instead of copying the whole chain.
  std::shared_ptr<const ConnectSpec> jump;
  // Log in with the credential's private key alone.
  bool key_only = false;

  // The canonical text form: the type name, then every field with its value
  // in declaration order, texts quoted, optionals as None or Some(...), the
  // jump host's spec nested the same way.
  std::string to_string() const;

  // Number of jump hosts in front of the target.
  std::size_t jump_depth() const;
};

}  // namespace qor
