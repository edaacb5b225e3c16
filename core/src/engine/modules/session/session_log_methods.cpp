// Session logging: where logs go and how long they stay, the switch of each
// group and host, and the log of one open session. Every handler reads the
// store and may touch the disk, so each is registered to run on the
// blocking pool.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "engine/modules/session/session_module.hpp"
#include "module/method_registry.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/session/session_log_requests.hpp"
#include "qor/session/session_log_rows.hpp"
#include "qor/session/session_log_store.hpp"
#include "qor/session/session_log_writer.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

using api::Response;
using api::ResponseKind;

template <class T>
Reply reply_of(ResponseKind kind, tl::expected<T, CoreError>&& result) {
  if (!result) return tl::unexpected(std::move(result.error()));
  return Response::of(kind, *result);
}

Reply settings_reply(const SessionModule& module, const SessionLogSettings& settings) {
  return Response::of(ResponseKind::SessionLogSettings, session_logs_dir(module.context().data_dir(), settings));
}

Reply get_settings_now(const SessionModule& module) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto settings = load_session_log_settings(**store);
  if (!settings) return tl::unexpected(std::move(settings.error()));
  return settings_reply(module, *settings);
}

// The checks create the folder, so a refused request may leave a new empty
// folder behind but never stores anything.
Reply set_settings_now(const SessionModule& module, SessionLogSettings requested) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto settings = check_session_log_settings(std::move(requested));
  if (!settings) return tl::unexpected(std::move(settings.error()));
  auto previous = load_session_log_settings(**store);
  if (!previous) return tl::unexpected(std::move(previous.error()));
  if (auto saved = save_session_log_settings(**store, *settings); !saved) {
    return tl::unexpected(std::move(saved.error()));
  }
  module.context().events().publish(Event(EventKind::SessionLoggingChanged));
  // A shorter retention or another folder applies at once, not at the next
  // daily sweep.
  if (settings->retention_days != previous->retention_days || settings->folder != previous->folder) {
    module.terminals().sweep_logs(**store);
  }
  return settings_reply(module, *settings);
}

Reply get_logging_now(const SessionModule& module, const NodeRef& node) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  return reply_of(ResponseKind::SessionLogging, session_logging_for(**store, node));
}

// Turning a switch on leaves open sessions as they are; turning one off
// ends the logs of every session it now covers.
Reply set_logging_now(const SessionModule& module, const NodeRef& node, std::optional<bool> enabled) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  if (auto found = session_logging_for(**store, node); !found) return tl::unexpected(std::move(found.error()));
  if (auto set = qor::set_session_logging(**store, node, enabled); !set) return tl::unexpected(std::move(set.error()));
  module.terminals().stop_logs_switched_off(**store);
  module.context().events().publish(Event(EventKind::SessionLoggingChanged));
  return reply_of(ResponseKind::SessionLogging, session_logging_for(**store, node));
}

Reply set_log_active_now(const SessionModule& module, const Uuid& session_id, bool active) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto info = module.sessions().info_of(session_id);
  if (!info) return tl::unexpected(std::move(info.error()));
  if (!active) {
    module.terminals().session_logs().stop(session_id);
    return reply_of(ResponseKind::Session, module.sessions().set_logging(session_id, false, std::nullopt));
  }
  if (module.terminals().session_logs().is_logging(session_id)) return Response::of(ResponseKind::Session, *info);
  if (!info->host_id) return tl::unexpected(CoreError::invalid_input("Only sessions to saved hosts can be logged."));
  auto state = session_logging_for(**store, NodeRef::host(*info->host_id));
  if (!state) return tl::unexpected(std::move(state.error()));
  if (state->effective) return reply_of(ResponseKind::Session, module.terminals().start_log(**store, *info));
  auto host = get_host(**store, *info->host_id);
  const std::string name = host ? host->name : std::string();
  return tl::unexpected(CoreError::invalid_input(
      fmt::format("Session logging is off for {}. Turn it on for the host or its group first.", name)));
}

// --- The handlers: each registered as blocking work ----------------------------------

Reply get_session_log_settings(SessionModule& module) { return get_settings_now(module); }

Reply set_session_log_settings(SessionModule& module, api::SetSessionLogSettings& fields) {
  return set_settings_now(module, std::move(fields.settings));
}

Reply get_session_logging(SessionModule& module, api::GetSessionLogging& fields) {
  return get_logging_now(module, fields.node);
}

Reply set_session_logging(SessionModule& module, api::SetSessionLogging& fields) {
  return set_logging_now(module, fields.node, fields.enabled);
}

Reply set_session_log_active(SessionModule& module, api::SetSessionLogActive& fields) {
  return set_log_active_now(module, fields.session_id, fields.active);
}

}  // namespace

void add_session_log_methods(MethodRegistry& r) {
  r.add<&get_session_log_settings>(api::Method::GetSessionLogSettings);
  r.add<api::SetSessionLogSettings, &set_session_log_settings>();
  r.add<api::GetSessionLogging, &get_session_logging>();
  r.add<api::SetSessionLogging, &set_session_logging>();
  r.add<api::SetSessionLogActive, &set_session_log_active>();
}

}  // namespace qor::methods
