#include "platform/command.hpp"

#include <charconv>

#include "platform/acl.hpp"
#include "platform/byte_channel.hpp"
#include "platform/page_policy.hpp"
#include "qor/base/secret.hpp"
#include "qor/json/writer.hpp"

namespace qor::desktop {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Reply Reply::text(std::string_view text) {
  std::string json;
  json::append_escaped(json, text);
  return Reply(true, std::move(json));
}

Reply Reply::failure(std::string_view message) {
  std::string json;
  json::append_escaped(json, message);
  return Reply(false, std::move(json));
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) sink_->deliver(Reply::failure(kNoReplyText));
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) sink_->deliver(Reply::failure(kNoReplyText));
}

void Responder::operator()(Reply reply) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink->deliver(std::move(reply));
}

std::optional<std::string_view> Call::header(std::string_view name) const {
  for (const auto& [key, value] : invocation_.headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

tl::expected<std::shared_ptr<ByteChannel>, std::string> Call::channel(std::string_view key) const {
  auto token = args_.required<std::string>(key);
  if (!token) return tl::unexpected(std::move(token.error()));
  std::string_view text = *token;
  std::uint64_t id = 0;
  if (text.substr(0, kChannelPrefix.size()) == kChannelPrefix) {
    text.remove_prefix(kChannelPrefix.size());
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error == std::errc() && end == text.data() + text.size() && !text.empty()) {
      if (auto channel = host_.open_channel(id)) return channel;
    }
  }
  return tl::unexpected(args_.invalid(key, "expected a channel of the calling page"));
}

void CommandTable::add(std::string name, InlineHandler handler) {
  rows_[std::move(name)] = Row{std::move(handler), {}};
}

void CommandTable::add_task(std::string name, TaskHandler handler) {
  rows_[std::move(name)] = Row{{}, std::move(handler)};
}

void CommandTable::dispatch(Invocation& invocation, CallHost& host, Responder respond) const {
  // The argument text of a call can carry a password or a private key (the
  // `api` request of an unlock, a pasted key): once parsed, or refused, it is
  // wiped. The parsed value wipes its own strings.
  struct WipeArguments {
    std::string& text;
    ~WipeArguments() { secure_wipe(text); }
  } wipe_arguments{invocation.args_json};
  if (!acl_.allows(invocation.command, invocation.window_label, is_app_uri(invocation.page_uri))) {
    respond(Reply::failure(acl_refusal(invocation.command)));
    return;
  }
  auto row = rows_.find(invocation.command);
  if (row == rows_.end()) {
    respond(Reply::failure(unknown_command_text(invocation.command)));
    return;
  }
  // A raw-byte call has no argument object; its commands read the body.
  json::Value args{json::Value::Object{}};
  if (!invocation.raw) {
    auto parsed = json::parse_request(invocation.args_json);
    secure_wipe(invocation.args_json);
    if (!parsed || !parsed->is_object()) {
      respond(Reply::failure("invalid args for command " + invocation.command + ": expected an object"));
      return;
    }
    args = std::move(*parsed);
  }
  Call call(invocation, args, host);
  if (row->second.inline_handler) {
    respond(row->second.inline_handler(call));
  } else {
    row->second.task_handler(call, std::move(respond));
  }
}

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

}  // namespace qor::desktop
