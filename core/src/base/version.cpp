#include "qor/base/version.hpp"

namespace qor {

std::string_view version() { return QOR_VERSION; }

}  // namespace qor
