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

// The save at quit as the workspaces offer it to the engine: none when the
// vault is locked, the setting is off or it ran already in this run.
class LayoutAtQuit {
 public:
  virtual ~LayoutAtQuit() = default;
  virtual tl::expected<std::optional<Workspace>, CoreError> save_layout_at_quit(
      const std::vector<WindowBoundsReport>& bounds) = 0;
};

}  // namespace qor
