#pragma once

// What a view attaching to a terminal session gets, on its own so that a
// program showing sessions needs no more of the session area than this.

#include <asio/any_io_executor.hpp>

#include <functional>
#include <string>

#include "qor/runtime/broadcast.hpp"
#include "qor/session/session_bytes.hpp"

namespace qor {

// The buffered output, then every chunk after it on the receiver, none lost
// and none repeated.
struct SessionSubscription {
  std::string replay;
  Broadcast<OutputChunk>::Receiver receiver;
  // The session's home as it is when called (see SessionHandle::home);
  // none once the session is gone.
  std::function<asio::any_io_executor()> home;
};

}  // namespace qor
