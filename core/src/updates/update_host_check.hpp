#pragma once

// One host's update check as every caller runs it: the check the user
// asks for, the scheduled one and the check after an install. Each loads
// the host and its admin account, runs the check script over the given
// pool, merges the outcome into the stored state in one transaction,
// refreshes the health summary, records what the mode records, and
// announces the host's row.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>

#include "qor/base/core_error.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "qor/updates/update_check.hpp"
#include "updates/update_ports.hpp"
#include "qor/updates/update_overview.hpp"

namespace qor {

class UpdateRegistries;

enum class CheckMode : std::uint8_t { Manual, Scheduled, AfterInstall };

struct HostCheckEnv {
  UpdatePorts ports;
  std::shared_ptr<UpdateRegistries> registries;
  std::shared_ptr<ConnectionPool> pool;
  SshContext ssh;
};

// The check's result, or why no check ran (nothing is stored then).
asio::awaitable<tl::expected<PosixCheckResult, CoreError>> check_host_updates(HostCheckEnv env, Uuid host_id,
                                                                              CheckMode mode);

// The sentence a scheduled check stores in place of a login that would
// have needed the user, or none.
std::optional<std::string> scheduled_check_error_text(std::string_view error);

// What a check leaves in the activity history and notices.
void record_update_check(const UpdatePorts& ports, const Uuid& host_id, const std::string& host_name,
                         const UpdateAccount& account, const HostUpdateState& before, const HostUpdateState& after,
                         CheckMode mode);

// The host's row with the registries' flags; none when the host is gone.
// Blocks on the store.
std::optional<HostUpdatesRow> host_update_row(const UpdatePorts& ports, const UpdateRegistries& registries,
                                              Store& store, const Uuid& host_id);
void publish_host_update_row(const UpdatePorts& ports, const UpdateRegistries& registries, Store& store,
                             const Uuid& host_id);



}  // namespace qor
