// What the shell asks of the engine as the program closes: the layout,
// handed to the module that offers it, and the engine's own end.

#include <asio/use_future.hpp>

#include "core_state.hpp"
#include "engine_context.hpp"
#include "qor/engine/session_wiring.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/workspace/workspace_quit.hpp"

namespace qor {

Core::Result<std::optional<Workspace>> Core::save_layout_at_quit(const std::vector<WindowBoundsReport>& bounds) const {
  return engine_state(*this).context->service<LayoutAtQuit>().save_layout_at_quit(bounds);
}

void Core::quit(Runtime& runtime) {
  lock();
  // A session's task waiting on its channel when the runtime stops would
  // never end; blocking work still queued lands its results on the runtime.
  runtime.spawn(stop_sessions(*this), asio::use_future).get();
  blocking_pool().stop();
  blocking_pool().join();
}

}  // namespace qor
