// What the shell asks of the engine as the program closes, handed to the
// module that offers it.

#include "core_state.hpp"
#include "engine_context.hpp"
#include "qor/workspace/workspace_quit.hpp"

namespace qor {

tl::expected<std::optional<Workspace>, CoreError> save_layout_at_quit(const Core& core,
                                                                      const std::vector<WindowBoundsReport>& bounds) {
  return engine_state(core).context->service<LayoutAtQuit>().save_layout_at_quit(bounds);
}

}  // namespace qor
