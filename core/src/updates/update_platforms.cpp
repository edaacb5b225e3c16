#include "qor/updates/update_platforms.hpp"

#include "qor/updates/update_rows.hpp"

namespace qor {

std::map<Uuid, bool> UpdateCheckPlatforms::windows_by_host(Store& store) const {
  std::map<Uuid, bool> platforms;
  auto states = all_update_states(store);
  if (!states) return platforms;
  for (const auto& [host, state] : *states) {
    if (state.manager) platforms[host] = *state.manager == PackageManager::WindowsUpdate;
  }
  return platforms;
}

}  // namespace qor
