#pragma once

#include <memory>

#include "platform/command.hpp"
#include "qor/dispatch/api_entry.hpp"

namespace qor::desktop {

struct AppState;

// The reply the page gets for an outcome of the request road: the reply
// object as the value, the error object or the decoding text as the failure.
Reply api_reply(const ApiOutcome& outcome);

// The `api` command: the request argument goes to the engine in a task of
// its own on the runtime; any number run at once and each answers when the
// engine is done with it.
void api_command(const std::shared_ptr<AppState>& state, Call& call, Responder respond);

}  // namespace qor::desktop
