#pragma once

// The pure parts of replacing a key everywhere: the new key's label and
// type.

#include <chrono>
#include <string>
#include <string_view>

#include "qor/keys/key_records.hpp"

namespace qor {

// The old label with " (rotated YYYY-MM-DD)" of `today` (UTC); a label that
// ends with an earlier note loses only that last note first, so a key
// rotated again carries only the newest date.
std::string rotated_label(std::string_view old_label, std::chrono::sys_days today);

// RSA stays RSA (4096 bits); every other key becomes Ed25519.
KeyType rotated_key_type(std::string_view old_algorithm);

}  // namespace qor
