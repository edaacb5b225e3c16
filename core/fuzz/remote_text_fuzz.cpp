// The readers of what hosts send back to the command runner, over arbitrary
// bytes: the CLIXML error decoder, the platform probe's classifier and the
// banner verdict, sudo's refusal classes and marker lines. None may fail or
// read out of bounds; the decoder never makes its input longer than it was
// (every escape and entity it decodes is longer than what it becomes), and
// the classifier's verdict does not depend on CR LF against LF.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qor/remote/parsers.hpp"
#include "qor/remote/sudo.hpp"
#include "qor/winhost/clixml.hpp"
#include "qor/winhost/platform_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string decoded = parse_clixml_errors(text);
  if (decoded.size() > text.size()) std::abort();

  const ShellProbeAnswer answer = classify_shell_probe(text);
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  if (!(classify_shell_probe(crlf) == answer)) std::abort();
  (void)platform_from(answer, text);
  (void)os_family_from_banner(text);

  RemoteOutput output;
  output.err = std::string(text);
  output.exit_status = size > 0 ? data[0] : 127;
  (void)classify_sudo_failure(output, SudoMode::Kind::Password);
  (void)marker_value(text, "qor-user=");
  (void)output_summary(output);
  (void)parse_port(text);
  return 0;
}
