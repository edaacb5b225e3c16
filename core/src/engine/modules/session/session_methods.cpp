// Terminal sessions, the host dialog's connection test, answers to pending
// prompts, the list of prompts still waiting, and the user's highlight sets.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <asio/this_coro.hpp>

#include "engine/modules/session/session_module.hpp"
#include "module/method_registry.hpp"
#include "qor/session/session_targets.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/session/highlight.hpp"
#include "qor/session/highlight_rows.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/session/session_requests.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/store/store.hpp"

namespace qor {
template struct json::Codec<api::TestConnectionResult>;
}

namespace qor::methods {
namespace {

// --- Terminal sessions -------------------------------------------------------------

Reply session_reply(tl::expected<SessionInfo, CoreError> info) {
  if (!info) return tl::unexpected(std::move(info.error()));
  return api::Response::of(api::ResponseKind::Session, *info);
}

asio::awaitable<Reply> open_session(SessionModule& module, api::OpenSession& fields) {
  // Resolving the target reads the store and may open the session's log
  // file: off the runtime.
  auto open = [engine = module.context().hold(), &terminals = module.terminals(), target = std::move(fields.target),
               cols = fields.cols, rows = fields.rows] { return terminals.open(target, cols, rows); };
  auto opened = co_await run_blocking(module.context().blocking_pool(), std::move(open));
  co_return session_reply(std::move(opened));
}

asio::awaitable<Reply> duplicate_session(SessionModule& module, api::DuplicateSession& fields) {
  auto store = module.context().store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  SessionManager& sessions = module.sessions();
  auto source = sessions.info(fields.id);
  if (!source) co_return tl::unexpected(std::move(source.error()));
  auto account = sessions.duplicate_spec(fields.id);
  if (!account) co_return tl::unexpected(std::move(account.error()));
  SessionInfo opened = sessions.open(std::move(source->spec), std::move(source->target), source->host_id,
                                     source->profile_id, std::move(*account), fields.cols, fields.rows,
                                     module.terminals().session_connector());
  // Opening the copy's log creates folders and files: off the runtime.
  auto start_log = [engine = module.context().hold(), &terminals = module.terminals(), store = *store,
                    opened = std::move(opened)]() mutable {
    return terminals.auto_start_log(*store, std::move(opened));
  };
  SessionInfo logged = co_await run_blocking(module.context().blocking_pool(), std::move(start_log));
  co_return session_reply(std::move(logged));
}

// Works while the vault is locked: a session kept over a lock can still be
// closed.
Reply close_session(SessionModule& module, api::CloseSession& fields) {
  return unit_or(module.sessions().send(fields.id, SessionCommand::close()));
}

Reply reconnect_session(SessionModule& module, Store&, api::ReconnectSession& fields) {
  return unit_or(module.sessions().send(fields.id, SessionCommand::reconnect()));
}

Reply list_sessions(SessionModule& module) {
  return api::Response::of(api::ResponseKind::Sessions, module.sessions().list());
}

Reply session_input(SessionModule& module, api::SessionInput& fields) {
  return unit_or(module.terminals().session_input(fields.id, std::move(fields.data)));
}

Reply resize_session(SessionModule& module, api::ResizeSession& fields) {
  return unit_or(module.sessions().resize(fields.id, fields.cols, fields.rows));
}

Reply set_session_paused(SessionModule& module, api::SetSessionPaused& fields) {
  return unit_or(module.sessions().send(fields.id, SessionCommand::set_paused(fields.paused)));
}

// --- Connection test ---------------------------------------------------------------

// The host dialog's test neither reads the keepalive setting nor joins the
// shared pool: a connection of its own, in a pool of its own, closed again
// before the reply.
constexpr std::chrono::seconds kTestKeepalive{15};

asio::awaitable<Reply> test_connection(SessionModule& module, api::TestConnection& fields) {
  auto store = module.context().store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  // The connection's settings come from the store: off the runtime.
  auto resolve = [store = *store, input = fields.input] { return test_connection_spec(*store, input); };
  auto spec = co_await run_blocking(module.context().blocking_pool(), std::move(resolve));
  if (!spec) co_return tl::unexpected(std::move(spec.error()));

  const auto executor = co_await asio::this_coro::executor;
  auto pool = module.terminals().private_pool(executor);
  if (!pool) co_return tl::unexpected(CoreError::internal("core stopped"));
  SshContext context =
      make_ssh_context(LoginContext{*store, module.context().prompts(), std::nullopt, fields.origin,
                                    module.context().blocking_handle()}, kTestKeepalive);
  auto connected = co_await connect_new(pool, std::move(*spec), std::move(context));

  api::TestConnectionResult result;
  if (connected) {
    result.ok = true;
    result.host_key_type = (*connected)->info().key_type;
    result.fingerprint = (*connected)->info().fingerprint;
    connected->reset();
    co_await pool->close_all();
  } else {
    result.error = connected.error().message();
  }
  // An approved host key may have been stored on the way, whatever the end.
  module.context().events().publish(Event(EventKind::KnownHostsChanged));
  co_return api::Response::of(api::ResponseKind::TestConnection, result);
}

// --- Prompts ----------------------------------------------------------------------

// No vault check: a prompt may be answered while the vault is locked, and
// locking has already dropped every prompt that waited, so such an answer
// fails like one to an id never raised. Only the interactive registry can
// hold a prompt; the background one refuses every question at once.
Reply respond_prompt(SessionModule& module, api::RespondPrompt& fields) {
  if (auto answered = module.context().prompts()->respond(fields.id, std::move(fields.response)); !answered) {
    return tl::unexpected(std::move(answered.error()));
  }
  return api::Response::unit();
}

Reply list_pending_prompts(SessionModule& module, Store&) {
  // The questions can name hosts and users: only an unlocked vault shows them.
  return api::Response::of(api::ResponseKind::PendingPrompts, module.context().prompts()->list());
}

// --- Highlight sets ---------------------------------------------------------------

// An absent or unreadable row reads as no sets; a database failure is an
// error.
tl::expected<std::vector<HighlightSet>, CoreError> read_stored_sets(Store& store) {
  return store.settings_read_json<HighlightSet>(settings_key::kHighlightSets);
}

Reply list_highlight_sets(SessionModule& module) {
  std::vector<HighlightSet> sets = builtin_highlight_sets();
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto stored = read_stored_sets(**store);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  sets.insert(sets.end(), std::make_move_iterator(stored->begin()), std::make_move_iterator(stored->end()));
  return api::Response::of(api::ResponseKind::HighlightSets, sets);
}

Reply save_highlight_set(SessionModule& module, Store& store, api::SaveHighlightSet& fields) {
  HighlightSet& set = fields.set;
  if (auto valid = validate_highlight_set(set); !valid) return tl::unexpected(std::move(valid.error()));

  auto saved = update_highlight_sets(store, [&](std::vector<HighlightSet>& stored) -> Store::Status {
    auto same = std::find_if(stored.begin(), stored.end(), [&](const HighlightSet& s) { return s.id == set.id; });
    if (same != stored.end()) {
      *same = set;
    } else if (stored.size() >= kHighlightSetsMax) {
      return tl::unexpected(CoreError::invalid_input("too many sets"));
    } else {
      stored.push_back(set);
    }
    return {};
  });
  if (!saved) return tl::unexpected(std::move(saved.error()));
  module.context().events().publish(Event(EventKind::HighlightSetsChanged));
  return api::Response::of(api::ResponseKind::HighlightSet, set);
}

Reply delete_highlight_set(SessionModule& module, Store& store, api::DeleteHighlightSet& fields) {

  auto deleted = update_highlight_sets(store, [&](std::vector<HighlightSet>& stored) -> Store::Status {
    // Every set with the id goes: a row written by an older copy or restored
    // from a backup may hold one id twice.
    if (std::erase_if(stored, [&](const HighlightSet& s) { return s.id == fields.id; }) == 0) {
      return tl::unexpected(CoreError::not_found("highlight set"));
    }
    return {};
  });
  if (!deleted) return tl::unexpected(std::move(deleted.error()));
  module.context().events().publish(Event(EventKind::HighlightSetsChanged));
  return api::Response::unit();
}

}  // namespace

void add_session_methods(MethodRegistry& r) {
  r.add<api::OpenSession, &open_session>();
  r.add<api::DuplicateSession, &duplicate_session>();
  r.add_inline<api::CloseSession, &close_session>();
  r.add_inline<api::ReconnectSession, &reconnect_session>(kOpenStore);
  r.add_inline<&list_sessions>(api::Method::ListSessions);
  r.add_inline<api::SessionInput, &session_input>();
  r.add_inline<api::ResizeSession, &resize_session>();
  r.add_inline<api::SetSessionPaused, &set_session_paused>();
  r.add<api::TestConnection, &test_connection>();
  r.add_inline<api::RespondPrompt, &respond_prompt>();
  r.add_inline<&list_pending_prompts>(api::Method::ListPendingPrompts, kOpenStore);
  r.add<&list_highlight_sets>(api::Method::ListHighlightSets);
  r.add<api::SaveHighlightSet, &save_highlight_set>(kOpenStore);
  r.add<api::DeleteHighlightSet, &delete_highlight_set>(kOpenStore);
}

}  // namespace qor::methods
