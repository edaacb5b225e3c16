#pragma once

// The stored workspaces (table `workspaces`: the windows as one compact JSON
// array in `data`, the rest in their own columns) and the workspace
// settings (settings row "workspace_settings"). Damaged stored JSON never
// fails a read: a window list that does not read is empty, settings that do
// not read are the defaults.

#include <optional>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/workspace/workspace_records.hpp"

namespace qor {

class BackupParts;

class Store;

template <class T>
using WorkspaceResult = tl::expected<T, CoreError>;

// Newest first; equal times by name.
WorkspaceResult<std::vector<Workspace>> list_workspaces(Store& store);
// NotFound "workspace" when no row has the id.
WorkspaceResult<Workspace> get_workspace(Store& store, const Uuid& id);
WorkspaceResult<std::optional<Workspace>> automatic_workspace(Store& store);
// Writes the workspace with its name normalised and returns it as stored;
// a new id beyond the limit of stored workspaces is refused.
WorkspaceResult<Workspace> save_workspace(Store& store, Workspace workspace);
// Sets the normalised name and the update time in one change of the row.
WorkspaceResult<Workspace> rename_workspace(Store& store, const Uuid& id, std::string_view name, std::int64_t now);
// Returns the workspace that was deleted.
WorkspaceResult<Workspace> delete_workspace(Store& store, const Uuid& id);

WorkspaceResult<WorkspaceSettings> load_workspace_settings(Store& store);
tl::expected<void, CoreError> save_workspace_settings(Store& store, const WorkspaceSettings& settings);
// Points `lastId` at the workspace unless it already names it.
tl::expected<void, CoreError> remember_last_workspace(Store& store, const Uuid& id);

// The workspaces the user saved, and the workspace settings.
void add_workspace_backup_part(BackupParts& parts);

}  // namespace qor
