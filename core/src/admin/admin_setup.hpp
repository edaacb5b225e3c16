#pragma once

// The administrator-account setup's work, run for its handlers: the
// preview, which reads the hosts and the store and changes neither, and the
// setup itself, one host after another under the key operation lock.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <optional>

#include "qor/admin/admin_faults.hpp"
#include "qor/admin/admin_requests.hpp"
#include "qor/base/core_error.hpp"
#include "keyops/key_run.hpp"
#include "qor/module/ports.hpp"

namespace qor {

class Clock;
struct KeyOperationLock;

// What the preview and the setup reach, built by the admin module: what a
// key operation reaches, and beside it
struct AdminSetupPorts : keyops_run::KeyRunPorts {
  // Shared with the key operations: a setup holds it for its whole run.
  std::shared_ptr<KeyOperationLock> lock;
  // The faults a test program makes setups meet; null in the shipped one.
  std::shared_ptr<const AdminFaults> faults;
};

// What a setup would do on each chosen host. A request asking for a fault
// is refused unless the ports hold faults.
asio::awaitable<tl::expected<AdminPreviewReply, CoreError>> preview_admin_setup(const AdminSetupPorts& ports,
                                                                             const AdminSetupInput& input,
                                                                             std::optional<AdminSetupFault> fault);

// The setup, holding the lock for its whole run; its progress and activity
// go out through the ports.
asio::awaitable<tl::expected<AdminSetupReply, CoreError>> run_admin_setup(const AdminSetupPorts& ports,
                                                                         const AdminSetupInput& input,
                                                                         std::optional<AdminSetupFault> fault);

}  // namespace qor
