#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace qor::desktop {

// Writes every byte at the file's position, across short and interrupted
// writes; a failure is the system's text for it.
tl::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace qor::desktop
