// Sending text to terminals and the sudo password.
#include <string>
#include <utility>
#include <vector>

#include "engine/modules/session/session_module.hpp"
#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/session/session_info.hpp"
#include "qor/settings/settings_snapshot.hpp"
#include "qor/session/session_targets.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/events/events.hpp"
#include "qor/session/send_requests.hpp"
#include "qor/session/send_text.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/session/session_replies.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

// --- Sudo password -----------------------------------------------------------------

// Types the stored password of the session's own login, and only at a sudo
// prompt for that login that is still waiting: a remote program cannot get
// it typed by printing text, because nothing is sent without this request
// and the check of the prompt and the queuing happen under one lock.
Reply send_account_password(SessionModule& module, Store& store, api::SendAccountPassword& fields) {
  if (!module.context().settings().current()->sudo_assist) {
    return tl::unexpected(CoreError::invalid_input("the sudo password assist is turned off in Settings"));
  }
  SessionManager& sessions = module.sessions();
  auto info = sessions.info_of(fields.session_id);
  if (!info) return tl::unexpected(std::move(info.error()));
  const std::string& username = info->username;
  // Wiped when it goes out of scope, on every path.
  auto password = module.terminals().account_password(store, *info);
  if (!password) return tl::unexpected(std::move(password.error()));

  auto sent = sessions.send_sudo_password(fields.session_id, password->view());
  password->reset();
  if (!sent) return tl::unexpected(std::move(sent.error()));
  if (!*sent) {
    return tl::unexpected(CoreError::invalid_input("the terminal is not waiting at a sudo password prompt for " +
                                                   username + ", so nothing was sent"));
  }

  ActivityInput input(ActivityKind::SudoPasswordSent,
                      "Sent the stored password to a sudo prompt on " + info->title + " as " + username);
  input.host_id = info->host_id;
  input.account = session_activity_account(username, info->account_label);
  module.context().log_activity(std::move(input));
  module.context().events().publish(Event(EventKind::SudoPrompt, SudoPromptChanged{fields.session_id, false}));
  return api::Response::unit();
}

// --- Sending text ------------------------------------------------------------------

// How the activity entry names a target: "user@title" for a session under a
// saved account, else its title.
std::string send_target_name(const SessionInfo& info) {
  if (info.account_label) return info.username + "@" + info.title;
  return info.title;
}

void record_multi_send(SessionModule& module, const SendReport& report, bool run) {
  std::vector<std::string> names;
  for (const Uuid& id : report.sent) {
    if (auto info = module.sessions().info_of(id)) names.push_back(send_target_name(*info));
  }
  const std::size_t count = report.sent.size();
  std::string summary = "Sent text to " + std::to_string(count) + (count == 1 ? " terminal" : " terminals");
  json::Value::Array hosts;
  for (std::size_t i = 0; i < names.size(); ++i) {
    summary += (i == 0 ? ": " : ", ") + names[i];
    hosts.emplace_back(names[i]);
  }
  if (run) summary += " (run)";

  json::Value::Object detail;
  detail.push_back({"count", json::Value(static_cast<std::uint64_t>(count))});
  detail.push_back({"skipped", json::Value(static_cast<std::uint64_t>(report.skipped.size()))});
  detail.push_back({"hosts", json::Value(std::move(hosts))});
  detail.push_back({"run", json::Value(run)});
  module.context().log_activity(
      ActivityInput(ActivityKind::MultiHostSend, std::move(summary)).with_detail(json::Value(std::move(detail))));
}

// Once the vault check has passed nothing fails: each session lands in
// `sent` or, with the reason, in `skipped`, in the order given.
Reply send_text(SessionModule& module, Store&, api::SendText& fields) {
  SessionManager& sessions = module.sessions();
  SendReport report;
  for (const Uuid& id : fields.session_ids) {
    auto bracketed = sessions.bracketed_paste(id);
    if (!bracketed) {
      report.skipped.push_back({id, bracketed.error().message()});
      continue;
    }
    auto bytes = prepare_send_text(fields.text, fields.run, *bracketed);
    if (!bytes) {
      report.skipped.push_back({id, std::move(bytes.error())});
      continue;
    }
    if (auto sent = sessions.send(id, SessionCommand::input(std::move(*bytes))); !sent) {
      report.skipped.push_back({id, sent.error().message()});
      continue;
    }
    report.sent.push_back(id);
  }
  if (fields.session_ids.size() >= 2) record_multi_send(module, report, fields.run);
  return api::Response::of(api::ResponseKind::SendReport, report);
}

}  // namespace

void add_send_methods(MethodRegistry& r) {
  r.add<api::SendAccountPassword, &send_account_password>(kOpenStore);
  r.add<api::SendText, &send_text>(kOpenStore);
}

}  // namespace qor::methods
