#pragma once

// What opening the store needs from rows kept elsewhere. The terminal
// profile rows sit in the session's folder but are compiled into the
// store's layer, since every store is opened with a profile in it.

#include "qor/store/sql.hpp"

namespace qor::store_detail {

// Saves the built-in default profile when no stored profile reads; on a
// held connection.
sql::Status ensure_terminal_profile(sql::Connection& db);

}  // namespace qor::store_detail
