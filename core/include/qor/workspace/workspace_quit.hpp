#pragma once

// The desktop shell's side of workspaces: the layout of the open windows,
// measured by the shell, remembered as the automatic workspace when the
// program closes, once per run and only with the setting on.

#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/workspace/workspace_records.hpp"

namespace qor {

class Core;

tl::expected<std::optional<Workspace>, CoreError> save_layout_at_quit(const Core& core,
                                                                      const std::vector<WindowBoundsReport>& bounds);

}  // namespace qor
