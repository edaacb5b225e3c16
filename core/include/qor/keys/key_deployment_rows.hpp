#pragma once

// The key deployments' part in deleting hosts and accounts. The deployment
// records are written and read with the credentials for now; the rows that
// follow a host or an account away start here, where the key deployment
// work will keep its table.

namespace qor {

class InventoryCleanups;

// A deleted host's deployments go with it, and so do those made with a
// deleted account.
void add_key_deployment_cleanups(InventoryCleanups& cleanups);

}  // namespace qor
