#pragma once

// The checks the user asks for: the hosts a request names (each needs an
// admin account), or every host whose updates are not off and that has
// one; at most four checked at a time.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/updates/update_overview.hpp"
#include "updates/update_host_check.hpp"

namespace qor {

class Store;

struct UpdateCheckTarget {
  Uuid host_id;
  std::string name;
  UpdateAccount account;
};

// Blocks on the store.
tl::expected<std::vector<UpdateCheckTarget>, CoreError> choose_update_check_targets(Store& store,
                                                                                    const std::vector<Uuid>& ids);

// Checks every target and returns once all are done. A host being checked
// already, or one that went meanwhile, is left as it is.
asio::awaitable<void> check_update_targets(HostCheckEnv env, const std::vector<UpdateCheckTarget>& targets,
                                           asio::any_io_executor executor);

}  // namespace qor
