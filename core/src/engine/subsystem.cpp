#include "qor/engine/subsystem.hpp"

#include <algorithm>
#include <utility>

namespace qor {

void SubsystemRegistry::add(SubsystemSlot slot, std::shared_ptr<EngineSubsystem> subsystem) {
  entries_.emplace_back(slot, std::move(subsystem));
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ordered_.clear();
  for (const auto& entry : entries_) ordered_.push_back(entry.second);
}

}  // namespace qor
