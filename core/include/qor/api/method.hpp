#pragma once

// The request methods of the `api` command, in the fixed order of their list
// (methods.def).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qor::api {

enum class Method : std::uint8_t {
#define QOR_METHOD(name, text) name,
#include "qor/api/methods.def"
#undef QOR_METHOD
};

inline constexpr std::size_t kMethodCount = 0
#define QOR_METHOD(name, text) +1
#include "qor/api/methods.def"
#undef QOR_METHOD
    ;

inline constexpr std::array<std::string_view, kMethodCount> kMethodNames = {
#define QOR_METHOD(name, text) std::string_view(text),
#include "qor/api/methods.def"
#undef QOR_METHOD
};

constexpr std::string_view method_name(Method method) { return kMethodNames[static_cast<std::size_t>(method)]; }

// The method a `cmd` value names, matched exactly (case included).
std::optional<Method> find_method(std::string_view name);

}  // namespace qor::api
