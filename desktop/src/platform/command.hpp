#pragma once

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/args.hpp"
#include "platform/reply.hpp"

namespace qor::desktop {

class Acl;
class ByteChannel;
class Platform;

// One call as the page made it.
struct Invocation {
  std::string command;
  std::string window_label;
  // Address of the calling page, for the origin check.
  std::string page_uri;
  // The argument object's JSON text; wiped by the dispatch.
  std::string args_json = "{}";
  // Raw-byte calls carry their body instead of arguments, with headers.
  bool raw = false;
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What a call may ask of the page that made it.
class CallHost {
 public:
  virtual ~CallHost() = default;
  virtual Platform& platform() = 0;
  // The channel the page created with this id; null when it has none.
  virtual std::shared_ptr<ByteChannel> open_channel(std::uint64_t id) = 0;
};

// A call handed to a command's handler: its arguments, its raw body, the
// calling window and the platform.
class Call {
 public:
  Call(const Invocation& invocation, const json::Value& args, CallHost& host)
      : invocation_(invocation), args_(invocation.command, args), host_(host) {}

  std::string_view command() const noexcept { return invocation_.command; }
  std::string_view window_label() const noexcept { return invocation_.window_label; }
  const ArgReader& args() const noexcept { return args_; }

  bool raw() const noexcept { return invocation_.raw; }
  std::span<const std::uint8_t> body() const noexcept { return invocation_.body; }
  // A request header of a raw-byte call, by name in any case.
  std::optional<std::string_view> header(std::string_view name) const;

  Platform& platform() { return host_.platform(); }
  // The channel passed as argument `key`, or the invalid-args text.
  tl::expected<std::shared_ptr<ByteChannel>, std::string> channel(std::string_view key) const;

 private:
  const Invocation& invocation_;
  ArgReader args_;
  CallHost& host_;
};

// The command rows: name → handler. A handler either answers inside the
// call, on the main thread, or starts work elsewhere and answers through its
// responder when the work ends.
class CommandTable {
 public:
  using InlineHandler = std::function<Reply(Call&)>;
  using TaskHandler = std::function<void(Call&, Responder)>;

  explicit CommandTable(const Acl& acl) : acl_(acl) {}

  void add(std::string name, InlineHandler handler);
  void add_task(std::string name, TaskHandler handler);
  bool contains(std::string_view name) const { return rows_.find(name) != rows_.end(); }

  // One call, in order: the permission check (window and origin), the row by
  // exact name, the argument object, then the handler. The argument text is
  // wiped once read, whatever the outcome. Main thread.
  void dispatch(Invocation& invocation, CallHost& host, Responder respond) const;

 private:
  struct Row {
    InlineHandler inline_handler;
    TaskHandler task_handler;
  };
  const Acl& acl_;
  std::map<std::string, Row, std::less<>> rows_;
};

// The text a call of a name without a row gets.
std::string unknown_command_text(std::string_view name);

// How the page writes a channel in an argument object.
inline constexpr std::string_view kChannelPrefix = "__QOR_CHANNEL__:";

}  // namespace qor::desktop
