#include "engine/modules/session/session_module.hpp"

#include "module/method_registry.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/module/module_context.hpp"
#include "qor/session/clip_rows.hpp"
#include "qor/session/session_manager.hpp"

namespace qor {

SessionModule::SessionModule(std::shared_ptr<ModuleContext> context)
    : Module(std::move(context)), terminals_(this->context().service<TerminalSessions>()) {}

void SessionModule::on_locking() { terminals_.sessions().close_all(); }

namespace methods {
void add_profile_methods(MethodRegistry& r);
void add_session_methods(MethodRegistry& r);
void add_clip_methods(MethodRegistry& r);
void add_send_methods(MethodRegistry& r);
void add_session_log_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_session_module(std::shared_ptr<ModuleContext> context) {
  context->need<TerminalSessions>();
  add_clip_cleanups(context->inventory_cleanups());
  return std::make_shared<SessionModule>(std::move(context));
}

void add_session_module_methods(methods::MethodRegistry& r) {
  methods::add_profile_methods(r);
  methods::add_session_methods(r);
  methods::add_clip_methods(r);
  methods::add_send_methods(r);
  methods::add_session_log_methods(r);
}

}  // namespace qor
