#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace qor::desktop {

// A command's answer as JSON text: its value, or its failure. Failures are a
// JSON string for most commands; a few answer with an error object.
class Reply {
 public:
  static Reply value_json(std::string json) { return Reply(true, std::move(json)); }
  static Reply null() { return Reply(true, "null"); }
  static Reply text(std::string_view text);
  static Reply failure(std::string_view message);
  static Reply failure_json(std::string json) { return Reply(false, std::move(json)); }

  bool ok() const noexcept { return ok_; }
  const std::string& json() const noexcept { return json_; }
  std::string take_json() noexcept { return std::move(json_); }

 private:
  Reply(bool ok, std::string json) : ok_(ok), json_(std::move(json)) {}
  bool ok_;
  std::string json_;
};

// Where a reply goes: the platform resolves the page's promise on the main
// thread, whichever thread the reply comes from.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void deliver(Reply reply) = 0;
};

// Answers one call exactly once, from any thread. A responder that is
// dropped unanswered (a task that ended without answering, a lost handler)
// still answers, with a failure, so no page waits forever.
class Responder {
 public:
  explicit Responder(std::shared_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void operator()(Reply reply);
  bool answered() const noexcept { return sink_ == nullptr; }

 private:
  std::shared_ptr<ReplySink> sink_;
};

inline constexpr std::string_view kNoReplyText = "the command ended without a reply";

}  // namespace qor::desktop
