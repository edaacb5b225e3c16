#pragma once

// Windows hosts run scripts through Windows PowerShell over the same exec
// channel as POSIX commands. The command line is one fixed bootstrap for
// every script; the script itself arrives Base64-encoded as the first line
// of standard input, so no script text ever sits on a command line (where it
// would be logged, length-limited and re-quoted by cmd.exe).

#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "qor/remote/remote_types.hpp"
#include "qor/remote/runner.hpp"
#include "qor/winhost/clixml.hpp"

namespace qor {

struct PowerShellRequest {
  std::string script;
  // Passed to the script after its line, unchanged.
  std::optional<SecretBuffer> input;
  std::chrono::nanoseconds timeout = kDefaultRemoteTimeout;
};

// The bootstrap that reads, decodes and runs the script line.
std::string_view powershell_bootstrap();
// UTF-16LE, then standard Base64: what -EncodedCommand takes.
std::string powershell_encoded_command(std::string_view text);
// "powershell -NoProfile -NonInteractive -OutputFormat Text -EncodedCommand ..."
const std::string& powershell_launch_line();
// The script's UTF-8 in Base64, LF, then the request's extra input.
SecretBuffer powershell_stdin(const PowerShellRequest& request);
// The script packed for callers that run it with their own streamed runner:
// the launch line as raw command, the script line as input, 60 s.
RemoteCommand powershell_command_line(std::string_view script);
// CR LF to LF on output, CLIXML errors decoded first on error output.
void clean_powershell_output(RemoteOutput& output);

asio::awaitable<RemoteResult<RemoteOutput>> run_powershell(RemoteTarget target, PowerShellRequest request);

}  // namespace qor
