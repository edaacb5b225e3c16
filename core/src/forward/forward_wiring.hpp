#pragma once

// The engine's forward manager, built at start with what it needs of the
// engine (the store, the host resolution, the pool, the bus), each reached
// weakly so that no forward keeps the engine alive.

#include <memory>

namespace qor {

class Core;
class ForwardManager;

std::shared_ptr<ForwardManager> make_forward_manager(const Core& core);

}  // namespace qor
