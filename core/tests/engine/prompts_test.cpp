#include <gtest/gtest.h>

#include <optional>

#include "support/engine_fixture.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "runtime/test_support.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;
using engine_test::EventLog;
using test::drain;
using test::spawn;

using Outcome = std::optional<tl::expected<PromptResponse, CoreError>>;

PromptKind password_question(std::string host = "web1") { return PromptKind{PasswordPrompt{"root", std::move(host)}}; }

PromptResponse accept() { return PromptResponse{PromptResponse::HostKey{true}}; }

class Prompts : public ::testing::Test {
 protected:
  // Starts an asker; its outcome lands in `out` once it ends.
  void ask(Outcome& out, PromptKind kind = password_question(), std::optional<Uuid> session = std::nullopt) {
    spawn(ctx_, [this, &out, kind, session]() -> asio::awaitable<void> {
      std::optional<std::string> origin("main");
      out = co_await registry_->ask(session, std::move(origin), kind);
    });
    drain(ctx_);
  }
  // Lets the clock pass `d` and the tasks react.
  void pass(Clock::duration d) {
    clock_->advance(d);
    drain(ctx_);
  }

  asio::io_context ctx_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  EventBus bus_;
  EventLog log_{bus_};
  std::shared_ptr<PromptRegistry> registry_ = PromptRegistry::create(bus_, clock_, false);
};

TEST_F(Prompts, AnAnswerReachesTheAskerOnce) {
  Outcome out;
  ask(out, password_question(), Uuid::v4());
  ASSERT_FALSE(out);
  auto raised = log_.drain();
  ASSERT_EQ(raised.size(), 1u);
  ASSERT_EQ(raised[0].kind(), EventKind::Prompt);
  const PromptRequest request = *raised[0].data<PromptRequest>();
  EXPECT_EQ(request.origin, "main");
  EXPECT_EQ(request.id.version(), 4);

  const auto pending = registry_->list();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].request, request);
  EXPECT_EQ(pending[0].raised_at, 1'700'000'000'000);

  ASSERT_TRUE(registry_->respond(request.id, accept()));
  drain(ctx_);
  ASSERT_TRUE(out && *out);
  EXPECT_TRUE((*out)->accepts_host_key());
  EXPECT_EQ(log_.drain_json(), std::vector<std::string>{R"({"event":"promptAnswered","data":{"id":")" +
                                                        request.id.to_string() + R"("}})"});
  EXPECT_TRUE(registry_->list().empty());

  auto second = registry_->respond(request.id, accept());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), CoreError::not_found("that prompt has already been answered or expired"));
  EXPECT_EQ(ApiError::from_core(second.error()).message, "not found: that prompt has already been answered or expired");
  EXPECT_TRUE(log_.drain().empty());
}

TEST_F(Prompts, UnansweredPromptsTimeOutAfter600Seconds) {
  Outcome out;
  ask(out);
  const Uuid id = log_.drain().at(0).data<PromptRequest>()->id;
  pass(599s);
  EXPECT_FALSE(out);
  EXPECT_EQ(registry_->list().size(), 1u);
  pass(1s);
  ASSERT_TRUE(out);
  ASSERT_FALSE(*out);
  EXPECT_EQ(out->error(), CoreError::cancelled());
  EXPECT_EQ(log_.drain_json(),
            std::vector<std::string>{R"({"event":"promptCancelled","data":{"id":")" + id.to_string() + R"("}})"});
  auto late = registry_->respond(id, accept());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), CoreError::Kind::NotFound);
}

TEST_F(Prompts, CancellingDropsEveryPendingPrompt) {
  Outcome a, b, c;
  ask(a);
  ask(b);
  ask(c);
  log_.drain();
  registry_->cancel_all();
  drain(ctx_);
  for (Outcome* out : {&a, &b, &c}) {
    ASSERT_TRUE(*out);
    ASSERT_FALSE(**out);
    EXPECT_EQ((*out)->error(), CoreError::cancelled());
  }
  const auto events = log_.drain();
  ASSERT_EQ(events.size(), 3u);
  for (const Event& event : events) EXPECT_EQ(event.kind(), EventKind::PromptCancelled);
  EXPECT_TRUE(registry_->list().empty());
  pass(601s);  // the dropped askers' deadlines publish nothing more
  EXPECT_TRUE(log_.drain().empty());
}

TEST_F(Prompts, PendingPromptsAreListedOldestFirst) {
  Outcome first, second, third;
  ask(first, password_question("a"));
  pass(5s);
  ask(second, password_question("b"));
  ask(third, password_question("c"));  // same millisecond as the second
  auto hosts = [&] {
    std::vector<std::string> out;
    for (const PendingPrompt& p : registry_->list()) out.push_back(std::get<PasswordPrompt>(p.request.kind.kind).host);
    return out;
  };
  EXPECT_EQ(hosts(), (std::vector<std::string>{"a", "b", "c"}));
  const auto list = registry_->list();
  EXPECT_EQ(list[1].raised_at - list[0].raised_at, 5000);

  ASSERT_TRUE(registry_->respond(list[1].request.id, accept()));
  drain(ctx_);
  EXPECT_EQ(hosts(), (std::vector<std::string>{"a", "c"}));
  registry_->cancel_all();
  drain(ctx_);
}

TEST_F(Prompts, TheBackgroundRegistryNeverAsks) {
  auto background = PromptRegistry::create(bus_, clock_, true);
  Outcome out;
  spawn(ctx_, [&]() -> asio::awaitable<void> {
    out = co_await background->ask(std::nullopt, std::nullopt, password_question());
  });
  drain(ctx_);
  ASSERT_TRUE(out);
  ASSERT_FALSE(*out);
  EXPECT_EQ(out->error(), CoreError::cancelled());
  EXPECT_TRUE(log_.drain().empty());
  EXPECT_TRUE(background->list().empty());
}

}  // namespace
}  // namespace qor
