#pragma once

// An sshd that lets in one fresh key: where the request tests that log in
// to a real server start.

#include <string>
#include <tl/expected.hpp>

#include "support/keys.hpp"
#include "support/sshd_host.hpp"

namespace qor::test {

struct SshdWithKey {
  KeyPair key;
  SshdHost sshd;
};

// The error says which of the two could not be made.
tl::expected<SshdWithKey, std::string> start_sshd_with_key();

}  // namespace qor::test
