#pragma once

// Headers nearly every engine file includes, parsed once per build instead of
// once per unity batch (cmake/qor.cmake, QOR_PCH). Only what is stable and
// widely used belongs here: a change to any of these rebuilds everything.
// Every file still includes what it uses; builds without the precompiled
// header (the fuzz build, -DQOR_PCH=OFF) check that.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/runtime/runtime.hpp"
