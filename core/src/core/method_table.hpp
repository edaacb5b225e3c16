#pragma once

// The dispatcher's branches: one handler per method, registered by each
// method group's own file. A handler gets the engine and the command it
// owns for the request's life, and ends in one reply or one engine error.
//
//   Core::Result<api::Response> delete_host(Core& core, api::DeleteHost& fields);       // inline
//   asio::awaitable<Core::Result<api::Response>> vault_unlock(Core&, api::VaultUnlock&); // awaited
//   table.add_inline<api::DeleteHost, &delete_host>();
//   table.add_awaited<api::VaultUnlock, &vault_unlock>();
//   table.add_inline<&list_tree>(api::Method::ListTree);   // a method without fields

#include <array>
#include <asio/awaitable.hpp>

#include "qor/api/command.hpp"
#include "qor/api/response.hpp"
#include "qor/engine/core.hpp"

namespace qor::methods {

using Reply = Core::Result<api::Response>;
using Handler = asio::awaitable<Reply> (*)(Core& core, api::Command& command);

template <api::MethodFields M, Reply (*Fn)(Core&, M&)>
asio::awaitable<Reply> call_inline(Core& core, api::Command& command) {
  co_return Fn(core, command.fields<M>());
}

template <api::MethodFields M, asio::awaitable<Reply> (*Fn)(Core&, M&)>
asio::awaitable<Reply> call_awaited(Core& core, api::Command& command) {
  co_return co_await Fn(core, command.fields<M>());
}

template <Reply (*Fn)(Core&)>
asio::awaitable<Reply> call_inline_bare(Core& core, api::Command&) {
  co_return Fn(core);
}

template <asio::awaitable<Reply> (*Fn)(Core&)>
asio::awaitable<Reply> call_awaited_bare(Core& core, api::Command&) {
  co_return co_await Fn(core);
}

class MethodTable {
 public:
  template <api::MethodFields M, Reply (*Fn)(Core&, M&)>
  void add_inline() {
    add(M::kMethod, &call_inline<M, Fn>);
  }
  template <api::MethodFields M, asio::awaitable<Reply> (*Fn)(Core&, M&)>
  void add_awaited() {
    add(M::kMethod, &call_awaited<M, Fn>);
  }
  template <Reply (*Fn)(Core&)>
  void add_inline(api::Method method) {
    add(method, &call_inline_bare<Fn>);
  }
  template <asio::awaitable<Reply> (*Fn)(Core&)>
  void add_awaited(api::Method method) {
    add(method, &call_awaited_bare<Fn>);
  }

  void add(api::Method method, Handler handler) { handlers_[static_cast<std::size_t>(method)] = handler; }
  // Null for a method whose group is not built into this program.
  Handler find(api::Method method) const { return handlers_[static_cast<std::size_t>(method)]; }

 private:
  std::array<Handler, api::kMethodCount> handlers_{};
};

// Each method group registers its branches; dispatch.cpp calls them once.
void add_vault_methods(MethodTable& table);        // vault_methods.cpp
void add_activity_methods(MethodTable& table);     // activity_methods.cpp (activity, settings, notes)
void add_tree_methods(MethodTable& table);         // tree_methods.cpp
void add_account_methods(MethodTable& table);      // account_methods.cpp
void add_credential_methods(MethodTable& table);   // credential_methods.cpp
void add_profile_methods(MethodTable& table);      // profile_methods.cpp (profiles, known hosts, imports)
void add_key_methods(MethodTable& table);          // key_methods.cpp
void add_session_methods(MethodTable& table);      // session_methods.cpp (prompts, highlight sets)
void add_clip_methods(MethodTable& table);         // clip_methods.cpp
void add_send_methods(MethodTable& table);         // send_methods.cpp (text to terminals, sudo password)
void add_session_log_methods(MethodTable& table);  // session_log_methods.cpp (log settings, switches, logs)

}  // namespace qor::methods
