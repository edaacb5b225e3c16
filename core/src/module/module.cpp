// The module interface and its context have their virtual tables here.

#include "qor/module/module.hpp"

#include <utility>

#include "qor/activity/activity_input.hpp"
#include "qor/module/module_context.hpp"

namespace qor {

void ActivityPort::record_activity(ActivityKind kind, std::optional<Uuid> host_id, std::optional<std::string> account,
                                    std::string summary) const {
  ActivityInput input(kind, std::move(summary));
  input.host_id = std::move(host_id);
  input.account = std::move(account);
  log_activity(std::move(input));
}

}  // namespace qor
