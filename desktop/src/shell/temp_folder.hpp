#pragma once

// The private temporary folder is the engine's, so that the shell opens
// edited files from the very folder the engine downloads them into.
#include "qor/edit/temp_folder.hpp"

namespace qor::desktop {

using qor::kEditFolder;
using qor::kStagingFolder;
using qor::user_temp_dir;

}  // namespace qor::desktop
