#pragma once

// Update runs: the request that plans one, each host's plan and job, the
// preview rows, the scripts that install, reboot and read the boot id on a
// POSIX host, and the splitter that keeps the scripts' marker lines out of
// the output the user reads.

#include <deque>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/remote/remote_types.hpp"
#include "qor/ssh/connect_spec.hpp"
#include "qor/updates/update_check.hpp"
#include "qor/updates/update_overview.hpp"
#include "qor/updates/update_windows.hpp"

namespace qor {

class RunOutput;

// When a host of a run may be rebooted. The window form comes only from
// automatic runs: a required reboot waits for the window.
struct RebootPlan {
  enum class Kind : std::uint8_t { Never, IfRequired, IfRequiredInWindow, Always };
  Kind kind = Kind::IfRequired;
  std::optional<MaintenanceWindow> window;
};
RebootPlan reboot_plan_for(UpdateScope scope, RebootChoice choice);
std::string_view reboot_plan_text(const RebootPlan& plan);

class UpdatePlatform;

// What one host's part has done so far; read when its part ends.
struct UpdateHostProgress {
  bool installs = true;  // the part installs anything (not a reboot alone)
  bool installed = false;
  bool rebooted = false;
  std::optional<std::uint64_t> back_after_secs;
  bool reboot_failed = false;
};

// One host of an update run, shared by the executor's work, the health
// check and the save step. The platform slot and the progress are written
// under the job's own lock, one assignment at a time.
class UpdateHostJob {
 public:
  Uuid host_id;
  std::string host_name;
  ConnectSpec spec;
  UpdateScope scope = UpdateScope::All;
  RebootPlan reboot;
  std::chrono::seconds reboot_limit{600};
  std::optional<std::string> health_check;
  std::optional<PackageManager> manager;

  // The detected platform, else the one the recorded manager suggests.
  const UpdatePlatform& platform() const;
  void set_platform(const UpdatePlatform& platform);
  UpdateHostProgress progress() const;
  template <class Fn>
  void change_progress(Fn&& change) {
    std::lock_guard lock(mutex_);
    change(progress_);
  }
  void start_progress() { progress_.installs = scope != UpdateScope::RebootOnly; }

 private:
  mutable std::mutex mutex_;
  const UpdatePlatform* platform_ = nullptr;
  UpdateHostProgress progress_;
};

// Planning one host: whether it can take part, with what note, and its job.
struct UpdateHostPlan {
  Uuid host_id;
  std::string host_name;
  std::optional<std::int64_t> checked_at_ms;
  std::vector<PendingPackage> packages;
  std::optional<UpdateAccount> account;
  std::optional<std::string> base_update;
  std::optional<std::string> command;
  std::optional<std::string> skip_reason;
  std::optional<std::string> note;
  bool reboot_required = false;
  std::optional<PackageManager> manager;
  std::shared_ptr<UpdateHostJob> job;
};

struct UpdatePreviewHost {
  Uuid host_id;
  std::string host_name;
  std::optional<UpdateAccount> account;
  std::optional<PackageManager> manager;
  std::optional<std::string> base_update;
  bool reboot_required = false;
  std::optional<std::int64_t> checked_at_ms;
  std::optional<std::string> command;
  std::optional<std::string> problem;
  std::optional<std::string> note;
  static constexpr auto json_fields() {
    using P = UpdatePreviewHost;
    return json::record("UpdatePreviewHost", json::field("hostId", &P::host_id),
                        json::field("hostName", &P::host_name), json::field("account", &P::account),
                        json::field("manager", &P::manager), json::field("baseUpdate", &P::base_update),
                        json::field("rebootRequired", &P::reboot_required),
                        json::field("checkedAtMs", &P::checked_at_ms), json::field("command", &P::command),
                        json::field("problem", &P::problem), json::field("note", &P::note));
  }
};

struct UpdatePreview {
  std::vector<UpdatePreviewHost> hosts;
  std::uint32_t runnable = 0;
  bool rolling = false;
  std::string name;
  static constexpr auto json_fields() {
    using P = UpdatePreview;
    return json::record("UpdatePreview", json::field("hosts", &P::hosts), json::field("runnable", &P::runnable),
                        json::field("rolling", &P::rolling), json::field("name", &P::name));
  }
};

// --- Platforms --------------------------------------------------------------

// How update work talks to one kind of host. Without state; one instance
// per kind.
class UpdatePlatform {
 public:
  virtual ~UpdatePlatform() = default;
  virtual std::string check_script() const = 0;
  virtual PosixCheckResult read_check(std::string_view out, std::string_view err,
                                      std::optional<std::int32_t> status) const = 0;
  // The install for the scope; a POSIX security install names what the
  // check before it chose.
  virtual std::string install_script(UpdateScope scope, const SecuritySelection& chosen) const = 0;
  virtual std::string reboot_script() const = 0;
  virtual std::string boot_id_script() const = 0;
  virtual RemoteCommand script_command(std::string script) const = 0;
  virtual RemoteCommand text_command(std::string text) const = 0;
  virtual bool same_boot(std::string_view a, std::string_view b) const = 0;
  virtual std::chrono::seconds check_time_limit() const = 0;
  virtual std::optional<std::string> install_summary(std::string_view marker_text) const = 0;
  // Why the install failed, from its exit status, its marker lines and the
  // last lines of its output; none leaves the exit status to say it.
  virtual std::optional<std::string> exit_message(std::uint32_t status, std::string_view marker_text,
                                                  std::string_view output_tail) const = 0;
  virtual bool is_windows() const = 0;
};
const UpdatePlatform& posix_updates();
const UpdatePlatform& windows_updates();

// The install command line as previews show it, by manager and scope.
std::string install_command_text(PackageManager manager, UpdateScope scope);

// The install script: the scope line (with the chosen security updates),
// the prelude, the install functions.
std::string posix_install_script(UpdateScope scope, const SecuritySelection& chosen = {});
// The install as a run sends it: started detached on the host, its output
// followed from files while connected, its status the command's.
std::string posix_detached_install(std::string_view script);
// Picks a reboot command the account may run, prints it and the boot id,
// then runs it; exit status 77 when no reboot command is allowed.
std::string posix_reboot_script();
std::string posix_boot_id_script();

// Exit status of the reboot script when the account may not reboot.
inline constexpr std::uint32_t kRebootNotAllowed = 77;
// Exit status of the apt install when the upgrade would remove packages.
inline constexpr std::uint32_t kInstallWouldRemove = 3;

// The install command's output on its way to the host's capture: complete
// lines pass, marker lines go to the side buffer instead. A line still
// without its line feed passes once it is longer than the pending limit,
// a marker line included: a runaway line can hold no more memory than
// any other output. The last complete lines are kept besides, for the
// reason of a failure.
class UpdateOutputSplitter {
 public:
  static constexpr std::size_t kPendingLimit = 4'096;
  static constexpr std::size_t kMarkerLimit = 262'144;
  static constexpr std::size_t kTailLines = 40;

  UpdateOutputSplitter(std::shared_ptr<RunOutput> capture, bool crlf) : capture_(std::move(capture)), crlf_(crlf) {}
  void push(int stream, std::string_view bytes);
  // The marker lines so far, each with its line feed.
  std::string markers() const;
  // The last plain lines of standard output, then those of the error
  // stream (at most kTailLines of each, each cut to the pending limit),
  // each with its line feed.
  std::string tail() const;

 private:
  std::shared_ptr<RunOutput> capture_;
  bool crlf_ = false;
  std::string pending_[2];
  mutable std::mutex markers_mutex_;
  std::string markers_;
  std::deque<std::string> tail_[2];
};

}  // namespace qor

namespace qor::json {
extern template struct Codec<UpdatePreviewHost>;
extern template struct Codec<UpdatePreview>;
}  // namespace qor::json
