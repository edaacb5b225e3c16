#pragma once

// The credential an import makes for a private key file it finds named:
// the file stays where it is and the credential points at it.

#include <string>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"

namespace qor {
class InventoryBatch;
}

namespace qor::hostimport_detail {

// `written` is the path as the source wrote it ("~" not yet expanded);
// the key summary is read from the file when it can be, without a
// passphrase, and left out otherwise.
tl::expected<Uuid, CoreError> create_key_file_credential(InventoryBatch& batch, const std::string& written,
                                                         const std::string& label);

}  // namespace qor::hostimport_detail
