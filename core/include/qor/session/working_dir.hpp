#pragma once

// Working-directory reports: a shell tells the terminal where it is with an
// operating system command in its output, either OSC 7 (a file:// URL) or
// OSC 3008 (key=value fields). The scanner finds them in a session's output,
// across chunk boundaries; the identity decides whether a report came from
// the host and user the session logged in as, so a file pane follows only
// its own terminal and never a directory reported by another user or host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// One completed and understood report.
struct OscReport {
  std::string cwd;
  std::optional<std::string> host;
  // Only OSC 3008 carries a user.
  std::optional<std::string> user;
  // "osc7" or "osc3008".
  std::string source;

  friend bool operator==(const OscReport&, const OscReport&) = default;
};

// Collects operating system commands (ESC ] ... BEL or ESC ] ... ESC \)
// byte by byte and keeps its state between chunks.
class OscScanner {
 public:
  // A longer body is abandoned: nothing a shell reports needs more, and the
  // scanner must not grow on hostile output.
  static constexpr std::size_t kMaxBody = 4096;

  // The reports completed in this chunk, in order.
  std::vector<OscReport> feed(std::string_view chunk);

 private:
  // Parses the collected body, adds at most one report and resets.
  void finish(std::vector<OscReport>& out);
  void abandon();

  std::string body_;
  bool in_osc_ = false;
  bool escape_ = false;
};

// A Windows drive path as "/c:\dir" or "/c:" becomes "/C:/dir" or "/C:/";
// any other path is returned unchanged.
std::string osc_windows_path(std::string_view path);

// Whose directory the session may follow: its login user, and the host of
// the first accepted report that named one.
struct CwdIdentity {
  std::optional<std::string> user;
  std::optional<std::string> host;

  // True when the report may be followed; remembers the report's host when
  // none is known yet and the user check passed.
  bool matches(const OscReport& report);
};

// The working-directory report state of a session, kept for its whole life
// (reconnections reset neither part).
struct SessionCwdState {
  OscScanner scanner;
  CwdIdentity identity;
};

}  // namespace qor
