#pragma once

#include <string>

#include <tl/expected.hpp>

#include "support/endpoint.hpp"
#include "support/sandbox_host.hpp"

namespace qor::test {

struct SandboxDropbearOptions {
  bool password_login = true;
};

// Dropbear started inside a sandbox, beside the sandbox's sshd, on a free
// port of the sandbox's address: it sees the sandbox's users, passwords and
// ~/.ssh/authorized_keys, so password logins can be tested without touching
// the machine's own accounts. It lives as long as the sandbox; its output
// is in /var/log/qor-dropbear.log inside. The endpoint's user is root; pass
// another to Endpoint::user as needed.
tl::expected<Endpoint, std::string> start_dropbear_in(const SandboxHost& sandbox,
                                                       SandboxDropbearOptions options = {});

}  // namespace qor::test
