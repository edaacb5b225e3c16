#include "shell/api_command.hpp"

#include "qor/json/value.hpp"
#include "shell/app_state.hpp"

namespace qor::desktop {
namespace {

asio::awaitable<void> run_api_call(std::shared_ptr<AppState> state, json::Value request, Responder respond) {
  ApiOutcome outcome = co_await run_api_request(state->core, request);
  if (outcome.kind == api::ResponseKind::Settings && state->after_settings_reply) {
    state->after_settings_reply(state->data_dir, outcome.json);
  }
  respond(api_reply(outcome));
}

}  // namespace

Reply api_reply(const ApiOutcome& outcome) {
  if (outcome.form == ApiOutcome::Form::Reply) return Reply::value_json(outcome.json);
  return Reply::failure_json(outcome.json);
}

void api_command(const std::shared_ptr<AppState>& state, Call& call, Responder respond) {
  const json::Value* request = call.args().object().find("request");
  if (request == nullptr) {
    respond(Reply::failure(call.args().missing("request")));
    return;
  }
  state->runtime.spawn(run_api_call(state, *request, std::move(respond)));
}

}  // namespace qor::desktop
