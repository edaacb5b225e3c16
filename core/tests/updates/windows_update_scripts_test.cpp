// The Windows Update scripts as text (no Windows host runs here): how the
// pieces are joined, that a script for a real host reads no switch from
// the host's environment, and the clean-up's guards.

#include <gtest/gtest.h>

#include "qor/base/base64.hpp"
#include "qor/updates/update_run.hpp"
#include "qor/updates/windows_update_scripts.hpp"

namespace qor {
namespace {

const std::string kHeader =
    "$ErrorActionPreference='Stop'\nfunction Fail([int]$c,[string]$m){[Console]::Error.WriteLine($m);exit $c}\n";

std::string payload_of(const std::string& script) {
  const std::string start = "$WorkerB64='";
  const std::size_t at = script.find(start);
  if (at == std::string::npos) return {};
  const std::size_t end = script.find("'\n", at + start.size());
  auto bytes = base64_decode_bytes(std::string_view(script).substr(at + start.size(), end - at - start.size()));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(WindowsUpdateScripts, PiecesJoinedWithTheirLineEnds) {
  const std::string check = windows_check_script();
  EXPECT_EQ(check.rfind(kHeader + "# Qorvane: Windows Update shared part", 0), 0u);
  EXPECT_NE(check.find("# Qorvane: Windows Update check (over SSH, any account).\r\n"), std::string::npos);
  EXPECT_EQ(payload_of(check), windows_worker_text());
  EXPECT_NE(windows_worker_text().find("# Qorvane: Windows Update worker (runs as SYSTEM inside the task).\r\n"),
            std::string::npos);
  const std::string last = "Mark 'done' ''\r\n";
  EXPECT_EQ(check.substr(check.size() - last.size()), last);
  EXPECT_EQ(windows_install_script(UpdateScope::Security).rfind("$Scope='security'\n" + kHeader, 0), 0u);
  EXPECT_EQ(windows_install_script(UpdateScope::All).rfind("$Scope='all'\n" + kHeader, 0), 0u);
  EXPECT_EQ(payload_of(windows_install_script(UpdateScope::All)), windows_worker_text());
  const std::string boot = windows_boot_id_script();
  EXPECT_EQ(boot.substr(boot.size() - 27), "Mark 'bootid' (Get-BootId)\n");
  EXPECT_EQ(payload_of(windows_restart_script()), "");  // no task: no payload
  // Every line of a larger piece ends in CR LF: no bare LF outside the glue.
  const std::string shared_start = "# Qorvane: Windows Update shared part";
  const std::string body = check.substr(check.find(shared_start));
  std::size_t bare = 0;
  for (std::size_t i = 0; i < body.size(); ++i) bare += body[i] == '\n' && (i == 0 || body[i - 1] != '\r');
  EXPECT_EQ(bare, 1u);  // the line after the worker payload
}

TEST(WindowsUpdateScripts, OnlyTheTestsScriptsReadTheSwitches) {
  for (const std::string& script :
       {windows_check_script(), windows_install_script(UpdateScope::All), windows_restart_script(),
        windows_boot_id_script(), windows_worker_text(), payload_of(windows_check_script())}) {
    EXPECT_EQ(script.find("$env:QOR_WU"), std::string::npos);
    EXPECT_NE(script.find("$Sim=''"), std::string::npos);
  }
  const std::string test_check = windows_check_script(WindowsScriptSwitches::ForTests);
  EXPECT_NE(test_check.find("$Sim=[string]$env:QOR_WU_SIMULATE"), std::string::npos);
  EXPECT_NE(test_check.find("$NoTask=([string]$env:QOR_WU_NOTASK -eq '1')"), std::string::npos);
  EXPECT_NE(payload_of(test_check).find("$env:QOR_WU_SIMULATE"), std::string::npos);
}

// A leftover folder is removed only after the checks on what it is, and
// never by a removal that follows links inside it.
TEST(WindowsUpdateScripts, TheCleanUpChecksBeforeItRemoves) {
  const std::string check = windows_check_script();
  const auto body_of = [&](const std::string& name) {
    const std::size_t at = check.find("function " + name);
    return at == std::string::npos ? std::string() : check.substr(at, check.find("\r\n}\r\n", at) - at);
  };
  const std::string own = body_of("Test-OwnFolder");
  for (const char* guard : {"ReparsePoint){return $false}", "$owner -ne 'S-1-5-18' -and $owner -ne 'S-1-5-32-544'",
                            "AccessControlType -eq 'Allow'"}) {
    EXPECT_NE(own.find(guard), std::string::npos) << guard;
  }
  EXPECT_NE(body_of("Remove-OwnFolder").find("if(Test-OwnFolder $dir){[IO.Directory]::Delete($dir,$true)}"),
            std::string::npos);
  EXPECT_NE(body_of("Remove-Leftovers").find("Remove-OwnFolder $dir"), std::string::npos);
  EXPECT_EQ(check.find("Remove-Item"), std::string::npos);
  // A folder path with a quote still gives valid single-quoted literals.
  EXPECT_NE(body_of("Invoke-AsSystem").find("$q=$dir -replace \"'\",\"''\""), std::string::npos);
}

TEST(WindowsUpdatePlatform, HostsUpdatedThroughWindowsUpdate) {
  const UpdatePlatform& windows = windows_updates();
  EXPECT_TRUE(windows.is_windows());
  EXPECT_EQ(windows.check_time_limit(), std::chrono::seconds(2400));
  const RemoteCommand command = windows.text_command("Get-Service wuauserv");
  ASSERT_TRUE(command.raw_command);
  EXPECT_NE(command.raw_command->find("powershell -NoProfile -NonInteractive"), std::string::npos);
  EXPECT_EQ(windows.install_summary("@@qor:result install\t2\t0x00000000\t0\tKB1\tA\n@@qor:exit 0\n"),
            "1 Windows update installed");
  EXPECT_EQ(windows.exit_message(5, "", ""), "Installing Windows updates needs an administrator account");
  UpdateHostJob job;
  job.manager = PackageManager::WindowsUpdate;
  EXPECT_TRUE(job.platform().is_windows());
  job.manager = PackageManager::Apt;
  EXPECT_FALSE(job.platform().is_windows());
  job.set_platform(windows_updates());
  job.set_platform(posix_updates());  // the first platform stays
  EXPECT_TRUE(job.platform().is_windows());
}

}  // namespace
}  // namespace qor
