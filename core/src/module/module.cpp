// The module interface and its context have their virtual tables here.

#include "qor/module/module.hpp"

#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include "qor/activity/activity_input.hpp"
#include "qor/log/log.hpp"
#include "qor/module/module_context.hpp"
#include "qor/module/needed.hpp"

namespace qor {

std::string service_type_name(const std::type_info& type) {
#if defined(__GNUG__)
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                  std::free);
  if (status == 0 && readable) return readable.get();
#endif
  return type.name();
}

void service_not_found(const ServiceSlot& slot) {
  Logger("qor::engine").error(slot.name + " was used before the engine found it among the modules' services");
  std::terminate();
}

void ActivityPort::record_activity(ActivityKind kind, std::optional<Uuid> host_id, std::optional<std::string> account,
                                    std::string summary) const {
  ActivityInput input(kind, std::move(summary));
  input.host_id = std::move(host_id);
  input.account = std::move(account);
  log_activity(std::move(input));
}

}  // namespace qor
