#pragma once

// The POSIX update check: the script sent to a host, the marker lines and
// sections it prints, and the reading of that output into a check outcome.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qor/updates/update_records.hpp"

namespace qor {

// What the scripts print for the engine: facts ("@@qor:key value") in
// order, and sections of one command's merged output with its exit status.
struct MarkerSection {
  std::vector<std::string> lines;
  std::optional<std::int32_t> exit_status;
};
struct MarkerOutput {
  std::vector<std::pair<std::string, std::string>> markers;
  std::map<std::string, MarkerSection, std::less<>> sections;
  const std::string* first(std::string_view key) const;
  const MarkerSection* section(std::string_view name) const;
};
MarkerOutput parse_marker_output(std::string_view stdout_text);

// What every POSIX update script starts with: the C locale, a full search
// path, the marker printer M, the elevation S (sudo -n unless root), the
// section runner sec, the package-manager detection and the boot id.
std::string_view posix_script_prelude();
// The shared prelude, then the check's functions and main part.
std::string posix_check_script();

// One line from the first three meaningful lines, cut to 300 characters.
std::string output_summary(std::string_view text);
// The first line showing that sudo refused a command, trimmed.
std::optional<std::string> find_sudo_refusal(std::string_view text);
std::string section_failure_text(std::string_view label, const MarkerSection& section);

// apt's upgradable listing (or its simulated dist-upgrade) as packages;
// rows whose name is no valid package name are left out, their names
// added to `rejected` when given.
std::vector<PendingPackage> parse_update_list(const std::vector<std::string>& lines,
                                              std::vector<std::string>* rejected = nullptr);

struct PosixCheckResult {
  UpdateCheckOutcome outcome;
  std::string boot_id;
  std::vector<std::string> notes;
  // apt only: what the listing names that the simulated upgrade would not
  // install (held, or kept back for a dependency it cannot meet), and the
  // listed names that are no package names.
  std::vector<PendingPackage> kept_back;
  std::vector<std::string> rejected_names;
  // The exit status of an install that went on on the host after its run
  // stopped following it.
  std::optional<std::int32_t> detached_install;
};
// What the last run of a host says once a check found that its install
// went on and ended on the host.
void note_detached_install(HostUpdateState& state, std::int32_t status);

// What a security install on an apt host installs: the check's own
// security updates, exactly as it counted them, so that what the row
// shows as security is what the run installs, and what it leaves out.
struct SecuritySelection {
  std::vector<std::string> install;
  std::vector<std::string> kept_back;
  std::vector<std::string> rejected;
};
SecuritySelection security_selection(const PosixCheckResult& check);
// The host's name, kernel and boot id from the first markers that hold them.
void read_check_facts(const MarkerOutput& output, PosixCheckResult& result);
// Maximal runs of characters that are not white space.
std::vector<std::string_view> text_words(std::string_view text);

// Why a POSIX install failed: sudo's refusal, or apt's own error lines,
// from the install's markers and the last lines of its output; none when
// they name no reason.
std::optional<std::string> posix_install_failure_text(std::uint32_t status, std::string_view marker_text,
                                                      std::string_view output_tail);

// Never fails: every problem ends in the outcome's error or the notes.
PosixCheckResult check_updates(std::string_view stdout_text, std::string_view stderr_text,
                               std::optional<std::int32_t> exit_status);

}  // namespace qor
