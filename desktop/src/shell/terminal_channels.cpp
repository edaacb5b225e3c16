#include "shell/terminal_channels.hpp"

#include <string>
#include <utility>

#include "platform/byte_channel.hpp"
#include "platform/command.hpp"
#include "qor/api/response.hpp"
#include "qor/log/log.hpp"
#include "shell/app_state.hpp"
#include "shell/terminal_pump.hpp"

namespace qor::desktop {
namespace {

constexpr Logger kTerminalChannelsLog{"qor::desktop"};

Reply api_failure(const CoreError& error) {
  return Reply::failure_json(api::api_error_to_json(ApiError::from_core(error)));
}

std::string_view end_text(PumpEnd end) {
  switch (end) {
    case PumpEnd::ChannelGone: return "the page is gone";
    case PumpEnd::SessionEnded: return "the session ended";
    case PumpEnd::ResubscribeFailed: return "fell behind and could not subscribe again";
    case PumpEnd::Cancelled: return "detached";
  }
  return "";
}

// A pump that ends on its own (page gone, session ended) leaves the table
// too, so a page that never detaches leaves nothing behind.
asio::awaitable<void> pump_task(OutputFeed feed, std::shared_ptr<ByteChannel> channel, Core core, Uuid session_id,
                                CancellationToken cancel, std::weak_ptr<AppState> state, Uuid attach_id) {
  Resubscribe resubscribe = [core, session_id] { return core.session_output(session_id); };
  const PumpEnd end = co_await run_output_pump(std::move(feed), std::move(channel), std::move(resubscribe), cancel);
  kTerminalChannelsLog.debug("terminal channel closed", {{"session", session_id.to_string()}, {"reason", end_text(end)}});
  if (auto owner = state.lock()) owner->attachments.remove(attach_id);
}

asio::awaitable<void> attach_task(std::shared_ptr<AppState> state, Uuid session_id,
                                  std::shared_ptr<ByteChannel> channel, Responder respond) {
  auto feed = state->core.session_output(session_id);
  if (!feed) {
    respond(api_failure(feed.error()));
    co_return;
  }
  const Uuid attach_id = Uuid::v4();
  CancellationToken cancel;
  state->attachments.insert(attach_id, cancel);
  state->runtime.spawn(
      pump_task(std::move(*feed), std::move(channel), state->core, session_id, std::move(cancel), state, attach_id));
  respond(Reply::text(attach_id.to_string()));
}

void session_attach(const std::shared_ptr<AppState>& state, Call& call, Responder respond) {
  auto session_id = call.args().required<Uuid>("sessionId");
  if (!session_id) return respond(Reply::failure(session_id.error()));
  auto channel = call.channel("channel");
  if (!channel) return respond(Reply::failure(channel.error()));
  state->runtime.spawn(attach_task(state, *session_id, std::move(*channel), std::move(respond)));
}

Reply session_detach(AppState& state, Call& call) {
  auto attach_id = call.args().required<Uuid>("attachId");
  if (!attach_id) return Reply::failure(attach_id.error());
  state.attachments.remove(*attach_id);
  return Reply::null();
}

Reply session_input(AppState& state, Call& call) {
  auto session_id = call.args().required<Uuid>("sessionId");
  if (!session_id) return Reply::failure(session_id.error());
  auto data = call.args().required<std::string>("data");
  if (!data) return Reply::failure(data.error());
  if (data->size() > kMaxSessionInput) return api_failure(CoreError::invalid_input("input too large"));
  if (auto sent = state.core.session_input(*session_id, std::move(*data)); !sent) {
    return api_failure(sent.error());
  }
  return Reply::null();
}

}  // namespace

void AttachmentTable::insert(const Uuid& attach_id, CancellationToken pump) {
  std::lock_guard lock(mutex_);
  pumps_.insert_or_assign(attach_id, std::move(pump));
}

bool AttachmentTable::remove(const Uuid& attach_id) {
  std::lock_guard lock(mutex_);
  auto found = pumps_.find(attach_id);
  if (found == pumps_.end()) return false;
  found->second.cancel();
  pumps_.erase(found);
  return true;
}

void AttachmentTable::cancel_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, pump] : pumps_) pump.cancel();
  pumps_.clear();
}

std::size_t AttachmentTable::size() const {
  std::lock_guard lock(mutex_);
  return pumps_.size();
}

void add_terminal_commands(CommandTable& table, const std::shared_ptr<AppState>& state) {
  table.add_task("session_attach",
                 [state](Call& call, Responder respond) { session_attach(state, call, std::move(respond)); });
  table.add("session_detach", [state](Call& call) { return session_detach(*state, call); });
  table.add("session_input", [state](Call& call) { return session_input(*state, call); });
}

}  // namespace qor::desktop
