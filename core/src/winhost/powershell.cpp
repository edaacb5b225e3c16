#include "qor/winhost/powershell.hpp"

#include <vector>

#include "qor/base/base64.hpp"
#include "qor/base/text.hpp"

namespace qor {
namespace {

constexpr std::string_view kBootstrap =
    "$ProgressPreference='SilentlyContinue';try{[Console]::OutputEncoding=New-Object Text.UTF8Encoding $false}"
    "catch{};$s=[Console]::In.ReadLine();if(-not $s){[Console]::Error.WriteLine('no script on standard input');"
    "exit 90};& ([scriptblock]::Create([Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($s))))";

std::vector<std::uint8_t> utf16le(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 2);
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_utf8_char(text, i);
    if (c >= 0x10000) {
      const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(static_cast<std::uint32_t>(c));
    }
  }
  return out;
}

}  // namespace

std::string_view powershell_bootstrap() { return kBootstrap; }

std::string powershell_encoded_command(std::string_view text) {
  const auto units = utf16le(text);
  return base64_encode(std::span<const std::uint8_t>(units));
}

const std::string& powershell_launch_line() {
  static const std::string line =
      "powershell -NoProfile -NonInteractive -OutputFormat Text -EncodedCommand " + powershell_encoded_command(kBootstrap);
  return line;
}

SecretBuffer powershell_stdin(const PowerShellRequest& request) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.script.data());
  SecretBuffer line(base64_encode(std::span(bytes, request.script.size())));
  line.append("\n");
  if (request.input) line.append(request.input->bytes());
  return line;
}

RemoteCommand powershell_command_line(std::string_view script) {
  RemoteCommand command;
  command.raw_command = powershell_launch_line();
  command.input = powershell_stdin(PowerShellRequest{std::string(script), std::nullopt, kDefaultRemoteTimeout});
  command.timeout = std::chrono::seconds(60);
  return command;
}

void clean_powershell_output(RemoteOutput& output) {
  output.out = crlf_to_lf(output.out);
  output.err = crlf_to_lf(parse_clixml_errors(output.err));
}

asio::awaitable<RemoteResult<RemoteOutput>> run_powershell(RemoteTarget target, PowerShellRequest request) {
  auto input = powershell_stdin(request);
  auto ran = co_await run_remote_plain(std::move(target), powershell_launch_line(), std::move(input), request.timeout);
  if (ran) clean_powershell_output(*ran);
  co_return ran;
}

}  // namespace qor
