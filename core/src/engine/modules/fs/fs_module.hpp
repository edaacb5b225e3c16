#pragma once

// The file panes' requests on either side, as a module: the local disk at
// once, a remote side through the SFTP module's sessions.

#include "qor/module/plain_module.hpp"

namespace qor {

using FsModule = PlainModule<struct FsModuleTag>;

}  // namespace qor
