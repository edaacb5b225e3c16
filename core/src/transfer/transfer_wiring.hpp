#pragma once

// The engine's transfer queue and remote edits, built at start with what
// they need of the engine, each reached weakly so that neither keeps the
// engine alive.

#include <memory>

namespace qor {

class Core;
class EditManager;
class TransferManager;

std::shared_ptr<TransferManager> make_transfer_manager(const Core& core);
// Also registers the edits for the engine's lock.
std::shared_ptr<EditManager> make_edit_manager(const Core& core);

}  // namespace qor
