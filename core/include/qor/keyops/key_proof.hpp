#pragma once

// The proof that a key works on its own: a brand-new connection that may
// log in with that one key credential and no other method gets in and runs
// "true". It never reuses a connection (a new pool key, a pool of its own
// per attempt, closed afterwards), so a login that only works on a
// connection opened before, with a password, does not count.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/remote/runner.hpp"

namespace qor {

// The wait before every attempt but the first, from the end of the one
// before: long enough for a server that just read a changed file.
inline constexpr std::chrono::milliseconds kProofRetryWait{1500};

// `target` gives the login, the context to connect with and, through its
// pool, the executor and clock; its pool itself is never used. An attempt
// count of 0 counts as 1. A refused key ends the proof at once; any other
// failure is tried again and the last one is returned.
asio::awaitable<tl::expected<void, CoreError>> prove_key_login(RemoteTarget target, Uuid credential_id,
                                                               std::uint32_t attempts);

// The same kind of fresh key-only login running `script`: its output
// whatever the exit status; a refused key ends it at once, other failures
// are tried again after `wait`.
asio::awaitable<tl::expected<RemoteOutput, CoreError>> run_key_only(RemoteTarget target, Uuid credential_id,
                                                                    std::string script, std::uint32_t attempts,
                                                                    std::chrono::milliseconds wait);

// The same with what runs over the key-only login given by the caller (a
// PowerShell script, say): `run` gets the attempt's own login.
using KeyOnlyRun = std::function<asio::awaitable<tl::expected<RemoteOutput, CoreError>>(RemoteTarget)>;
asio::awaitable<tl::expected<RemoteOutput, CoreError>> run_key_only(RemoteTarget target, Uuid credential_id,
                                                                    KeyOnlyRun run, std::uint32_t attempts,
                                                                    std::chrono::milliseconds wait);

}  // namespace qor
