#pragma once

// Which methods of the API this program serves. Every method is registered
// exactly once, by its group's own file, or is on the list of methods whose
// subsystem is not built yet; a request naming one of those is refused
// while decoding, like a name that is not in the list at all.

#include <cstddef>
#include <span>

#include "qor/api/method.hpp"

namespace qor {

// How often the method was registered: 1 when served, 0 when not.
std::size_t method_registrations(api::Method method);

// The methods whose subsystem is not part of this program yet, in the
// methods' order. Shrinks to empty as the subsystems land.
std::span<const api::Method> methods_not_built_yet();

}  // namespace qor
