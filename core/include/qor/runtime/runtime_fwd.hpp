#pragma once

// The runtime's names for headers that only pass them along: an interface
// that hands out an executor or takes the runtime declares it with these and
// leaves Asio, which preprocesses to some 80,000 lines, to the files that run
// work on it. Asio's own awaitable gives its executor a default; naming it
// here without one lets either declaration come first.

namespace asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace asio

namespace qor {

class BlockingPool;
class Clock;
class Runtime;

}  // namespace qor
