#pragma once

// The saved port forwards (table `port_forwards`), read and written on the
// store's one connection.

#include <optional>
#include <tl/expected.hpp>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/forward/forward_records.hpp"

namespace qor {

class BackupParts;
class InventoryCleanups;
class Store;

// Brings a forward into its stored form and checks it: the label trimmed
// (empty is none), a blank listen address made 127.0.0.1, a dynamic
// forward's destination cleared; the listen address and destination host
// must be at most 255 bytes without white space inside, and local and
// remote forwards need a destination host and a non-zero port.
tl::expected<void, CoreError> validate_forward(PortForward& forward);

// Validates, checks that the host exists, gives a new forward (nil id) a
// fresh id and writes it; an existing row keeps its place in the order.
tl::expected<PortForward, CoreError> save_forward(Store& store, PortForward forward);
// Every forward, or one host's, in the order they were created.
tl::expected<std::vector<PortForward>, CoreError> list_forwards(Store& store, const std::optional<Uuid>& host_id);
// NotFound "port forward" when there is no such row.
tl::expected<PortForward, CoreError> get_forward(Store& store, const Uuid& id);
tl::expected<void, CoreError> delete_forward(Store& store, const Uuid& id);

// A deleted host's forwards go with it; a forward whose account is deleted
// connects with its host's own login again.
void add_forward_cleanups(InventoryCleanups& cleanups);

// Forwards go with their host; a restored forward goes after those kept.
void add_forward_backup_part(BackupParts& parts);

}  // namespace qor
