#pragma once

// The administrator-account setup's work, run for its handlers: the
// preview, which reads the hosts and the store and changes neither, and the
// setup itself, one host after another under the key operation lock.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "qor/admin/admin_faults.hpp"
#include "qor/admin/admin_requests.hpp"
#include "qor/base/core_error.hpp"

namespace qor {

class Module;
class ModuleContext;
class Semaphore;

// What a setup would do on each chosen host. A request asking for a fault
// is refused unless `faults` is given.
asio::awaitable<tl::expected<AdminPreviewReply, CoreError>> preview_admin_setup(const ModuleContext& context,
                                                                             const AdminSetupInput& input,
                                                                             const AdminFaults* faults);

// The setup, holding `lock` for its whole run; its progress and activity go
// out through the module's context.
asio::awaitable<tl::expected<AdminSetupReply, CoreError>> run_admin_setup(Module& module, Semaphore& lock,
                                                                         const AdminSetupInput& input,
                                                                         const AdminFaults* faults);

}  // namespace qor
