#include "qor/workspace/workspace_records.hpp"

#include <utility>

#include "qor/json/record_impl.hpp"

namespace qor {

PaneBox::PaneBox() : pane_(std::make_unique<WorkspacePane>()) {}
PaneBox::PaneBox(WorkspacePane pane) : pane_(std::make_unique<WorkspacePane>(std::move(pane))) {}
PaneBox::PaneBox(const PaneBox& other) : pane_(std::make_unique<WorkspacePane>(*other.pane_)) {}
PaneBox::PaneBox(PaneBox&& other) noexcept : pane_(std::move(other.pane_)) {}
PaneBox& PaneBox::operator=(const PaneBox& other) {
  if (this != &other) pane_ = std::make_unique<WorkspacePane>(*other.pane_);
  return *this;
}
PaneBox& PaneBox::operator=(PaneBox&& other) noexcept {
  pane_ = std::move(other.pane_);
  return *this;
}
PaneBox::~PaneBox() = default;

}  // namespace qor

namespace qor::json {

// A moved-from box holds nothing; reading always fills a fresh pane.
Status Codec<PaneBox>::read(PaneBox& out, const Value& in, Route route) {
  WorkspacePane pane;
  if (auto status = Codec<WorkspacePane>::read(pane, in, route); !status) return status;
  out = PaneBox(std::move(pane));
  return {};
}

Status Codec<PaneBox>::read(PaneBox& out, TextReader& in) {
  WorkspacePane pane;
  if (auto status = Codec<WorkspacePane>::read(pane, in); !status) return status;
  out = PaneBox(std::move(pane));
  return {};
}

void Codec<PaneBox>::write(Writer& out, const PaneBox& value) { Codec<WorkspacePane>::write(out, *value); }

template struct Codec<SplitDirection>;
template struct Codec<WorkspacePane>;
template struct Codec<WorkspaceFilesPane>;
template struct Codec<WorkspaceSidePanel>;
template struct Codec<WorkspaceTab>;
template struct Codec<WindowBounds>;
template struct Codec<WorkspaceWindow>;
template struct Codec<WindowBoundsReport>;
template struct Codec<Workspace>;
template struct Codec<WorkspaceSettings>;
template struct Codec<OpenedWorkspace>;
template struct Codec<std::vector<WorkspaceWindow>>;
template struct Codec<std::vector<WindowBoundsReport>>;
template struct Codec<std::vector<Workspace>>;
template struct Codec<std::optional<OpenedWorkspace>>;

}  // namespace qor::json
