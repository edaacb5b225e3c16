#include "qor/winhost/admin_scripts.hpp"

#include "qor/base/text.hpp"
#include "qor/remote/parsers.hpp"

namespace qor {
namespace {

constexpr std::string_view kFailPrelude =
    "$ErrorActionPreference='Stop'\n"
    "function Fail([int]$c,[string]$m){[Console]::Error.WriteLine($m);exit $c}\n";

// Whether the user object $x (named $u) is in the local Administrators
// group. Get-LocalGroupMember fails on groups holding orphaned domain
// members; net localgroup still lists the names then.
constexpr std::string_view kMembershipTest =
    "function Test-QorAdmin($x,$u){\n"
    "try{[bool](@(Get-LocalGroupMember -SID S-1-5-32-544 -ErrorAction Stop | Where-Object { $_.SID -eq $x.SID }).Count)}\n"
    "catch{$g=(Get-LocalGroup -SID S-1-5-32-544).Name;[bool](@(net localgroup $g) -contains $u)}\n"
    "}\n";

// The key file is written whole to a temporary file, given its owner and
// permissions there, and only then moved over the live file, so a failure
// leaves the live file as it was. Native tools write to stderr on failure,
// which PowerShell 5.1 turns into a terminating error under 'Stop': the
// functions run under 'Continue' and read the exit codes instead.
constexpr std::string_view kKeyFileFunctions =
    "function Write-AdminKeys($lines){\n"
    "$ErrorActionPreference='Continue'\n"
    "$f=Join-Path $env:ProgramData 'ssh\\administrators_authorized_keys'\n"
    "$t=$f+'.qor-new'\n"
    "$text=''\n"
    "if (@($lines).Count) { $text=(@($lines) -join \"`r`n\")+\"`r`n\" }\n"
    "[IO.File]::WriteAllText($t,$text,(New-Object Text.UTF8Encoding $false))\n"
    "$o=icacls.exe $t /setowner '*S-1-5-32-544' 2>&1\n"
    "if ($LASTEXITCODE -ne 0) { Remove-Item -LiteralPath $t -Force; throw ('icacls could not set the owner: '+(@($o) -join ' ')) }\n"
    "$o=icacls.exe $t /inheritance:r /grant:r '*S-1-5-18:F' '*S-1-5-32-544:F' 2>&1\n"
    "if ($LASTEXITCODE -ne 0) { Remove-Item -LiteralPath $t -Force; throw ('icacls could not set the permissions: '+(@($o) -join ' ')) }\n"
    "Move-Item -LiteralPath $t -Destination $f -Force\n"
    "}\n"
    "function Read-AdminKeys{\n"
    "$f=Join-Path $env:ProgramData 'ssh\\administrators_authorized_keys'\n"
    "if (-not (Test-Path -LiteralPath $f)) { return @() }\n"
    "@(Get-Content -LiteralPath $f | Where-Object { $_.Trim() -ne '' })\n"
    "}\n";

constexpr std::string_view kIdentityProbe =
    "$id=[Security.Principal.WindowsIdentity]::GetCurrent()\n"
    "$p=New-Object Security.Principal.WindowsPrincipal($id)\n"
    "'qor-user='+$id.Name\n"
    "'qor-elevated='+[int]$p.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)\n"
    "'qor-admin-group='+[int](@(whoami /groups) -match 'S-1-5-32-544').Count";

constexpr std::string_view kOsc7Hook =
    "function global:__qor_osc7 { $l = $ExecutionContext.SessionState.Path.CurrentLocation; if "
    "($l.Provider.Name -eq 'FileSystem' -and $l.ProviderPath -match '^[A-Za-z]:\\\\') { $p = '/' + "
    "(($l.ProviderPath -replace '\\\\', '/') -replace '%', '%25' -replace ' ', '%20'); [Console]::Write([char]27 "
    "+ ']7;file://' + $env:COMPUTERNAME + $p + [char]27 + '\\') } }; if (-not (Test-Path "
    "variable:global:__qor_prompt)) { $global:__qor_prompt = $function:prompt; function global:prompt { "
    "__qor_osc7; if ($global:__qor_prompt) { & $global:__qor_prompt } else { 'PS ' + "
    "$ExecutionContext.SessionState.Path.CurrentLocation + '> ' } } }";

// The characters of the generated password: no look-alikes (I, O, l, o, 0,
// 1), and symbols that survive any quoting.
constexpr std::string_view kPasswordChars = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!#%+-=?@_";
static_assert(kPasswordChars.size() == 66);

std::string user_line(std::string_view user) { return "$u=" + ps_quote(user) + "\n"; }

std::string_view after_last_backslash(std::string_view text) {
  const auto at = text.rfind('\\');
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

}  // namespace

std::string ps_quote(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_utf8_char(text, i);
    const auto piece = text.substr(start, i - start);
    out += piece;
    if (c == U'\'' || c == U'\u2018' || c == U'\u2019' || c == U'\u201A' || c == U'\u201B') out += piece;
  }
  out += "'";
  return out;
}

std::string_view win_fail_prelude() { return kFailPrelude; }

std::string win_admin_facts_script(std::string_view user) {
  std::string s(kFailPrelude);
  s += "$ErrorActionPreference='SilentlyContinue'\n";
  s += user_line(user);
  s += kMembershipTest;
  s += "$v=Get-CimInstance Win32_OperatingSystem\n"
       "'os=Windows'\n"
       "'caption='+$v.Caption+' '+$v.Version\n"
       "$p=New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::GetCurrent())\n"
       "'elevated='+[int]$p.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)\n"
       "'localaccounts='+[int][bool](Get-Command New-LocalUser)\n"
       "'dc='+[int]((Get-CimInstance Win32_ComputerSystem).DomainRole -ge 4)\n"
       "$d=Join-Path $env:ProgramData 'ssh'\n"
       "'sshdir='+[int](Test-Path -LiteralPath $d)\n"
       "$c=Get-Content -Raw -LiteralPath (Join-Path $d 'sshd_config')\n"
       "if ($null -eq $c) { 'adminkeys=unknown' } "
       "elseif ($c -match '(?im)^[ \\t]*Match[ \\t]+Group[ \\t]+administrators\\b' -and "
       "$c -match '(?im)^[ \\t]*AuthorizedKeysFile[ \\t]+.*administrators_authorized_keys') { 'adminkeys=1' } "
       "else { 'adminkeys=0' }\n"
       "'keysfile='+[int](Test-Path -LiteralPath (Join-Path $d 'administrators_authorized_keys'))\n"
       "$x=Get-LocalUser -Name $u\n"
       "if ($x) {\n"
       "'user.sid='+$x.SID.Value\n"
       "'user.enabled='+[int]$x.Enabled\n"
       "'user.mark='+[int]($x.Description -eq " +
       ps_quote(kWindowsMarkerDescription) +
       ")\n"
       "'user.admin='+[int](Test-QorAdmin $x $u)\n"
       "}\n"
       "exit 0\n";
  return s;
}

std::string win_create_user_script(std::string_view user) {
  std::string s(kFailPrelude);
  s += user_line(user);
  s += "if (Get-LocalUser -Name $u -ErrorAction SilentlyContinue) { Fail 30 \"the user $u exists already\" }\n"
       "# The account logs in with its key only: nobody ever learns this password.\n"
       "$chars=" +
       ps_quote(kPasswordChars) +
       "\n"
       "$rng=[Security.Cryptography.RandomNumberGenerator]::Create()\n"
       "$b=New-Object byte[] 1\n"
       "$pw='Qe7!'\n"
       // 198 is the largest multiple of 66 that fits a byte: bytes from
       // there up are drawn again, so every character is equally likely.
       "$n=0\n"
       "while ($n -lt 40) { $rng.GetBytes($b); if ($b[0] -lt 198) { $pw+=$chars[$b[0] % 66]; $n++ } }\n"
       "$sec=ConvertTo-SecureString $pw -AsPlainText -Force\n"
       "Remove-Variable pw,b\n"
       "try { New-LocalUser -Name $u -Password $sec -PasswordNeverExpires -UserMayNotChangePassword "
       "-AccountNeverExpires -Description " +
       ps_quote(kWindowsMarkerDescription) +
       " | Out-Null }\n"
       "catch { Fail 31 ('New-LocalUser failed: '+$_.Exception.Message) }\n"
       "'created'\n";
  return s;
}

std::string win_add_administrator_script(std::string_view user) {
  std::string s(kFailPrelude);
  s += user_line(user);
  s += kMembershipTest;
  s += "$x=Get-LocalUser -Name $u -ErrorAction SilentlyContinue\n"
       "if (-not $x) { Fail 40 \"user $u was not found\" }\n"
       "if (Test-QorAdmin $x $u) { 'present'; exit 0 }\n"
       "try { Add-LocalGroupMember -SID S-1-5-32-544 -Member $x }\n"
       "catch { Fail 41 ('Add-LocalGroupMember failed: '+$_.Exception.Message) }\n"
       "'added'\n";
  return s;
}

std::string admin_key_data(std::string_view key_line) {
  if (key_line == kPreviewKeyLine) return std::string(kPreviewKeyData);
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < key_line.size() && fields.size() < 2) {
    while (i < key_line.size() && (key_line[i] == ' ' || key_line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < key_line.size() && key_line[i] != ' ' && key_line[i] != '\t') ++i;
    if (i > start) fields.push_back(key_line.substr(start, i - start));
  }
  return std::string(fields.size() >= 2 ? fields[1] : key_line);
}

std::string win_install_admin_key_script(std::string_view key_line) {
  std::string s(kFailPrelude);
  s += kKeyFileFunctions;
  s += "$line=" + ps_quote(key_line) + "\n";
  s += "$blob=" + ps_quote(admin_key_data(key_line)) + "\n";
  s += "try {\n"
       "$keys=@(Read-AdminKeys)\n"
       "if (@($keys | Where-Object { $_.Contains($blob) }).Count) { 'present'; exit 0 }\n"
       "Write-AdminKeys (@($keys)+$line)\n"
       "} catch { Fail 44 $_.Exception.Message }\n"
       "'added'\n";
  return s;
}

std::string_view win_identity_probe() { return kIdentityProbe; }

tl::expected<std::vector<AdminSetupStep>, std::string> win_admin_plan(const WindowsAdminFacts& facts,
                                                                       std::string_view user,
                                                                       std::string_view key_line, bool create_user) {
  if (auto refusal = windows_admin_error_text(facts)) return tl::make_unexpected(*refusal);
  using K = AdminSetupStep::Kind;
  const std::string name(user);
  std::vector<AdminSetupStep> steps;
  steps.push_back({"Check the account's rights, OpenSSH's key file setup and the user", "account",
                   win_admin_facts_script(user), K::check});
  if (create_user)
    steps.push_back({"Create the local user " + name + " (a random password nobody knows; key login only)", "account",
                     win_create_user_script(user), K::create_user});
  if (create_user || !(facts.user_sid && facts.user_admin))
    steps.push_back({"Add " + name + " to the local Administrators group", "account",
                     win_add_administrator_script(user), K::add_to_administrators});
  steps.push_back({"Install the new key in " + std::string(kWindowsAdminKeysFile) +
                       " (only SYSTEM and Administrators can read it)",
                   "account", win_install_admin_key_script(key_line), K::install_key});
  steps.push_back({"Log in as " + name + " with the new key alone and check the session is elevated", "adminUser",
                   std::string(kIdentityProbe), K::verify_login});
  return steps;
}

IdentityReport parse_identity_report(std::string_view output) {
  IdentityReport report;
  report.user = marker_value(output, "qor-user=");
  report.elevated = marker_value(output, "qor-elevated=") == "1";
  const std::string kept = marker_value(output, "qor-admin-group=");
  std::string_view count = kept;
  if (!count.empty() && count.front() == '+') count.remove_prefix(1);
  bool digits = !count.empty();
  std::uint64_t value = 0;
  for (const char c : count) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    value = value > 1'000'000'000 ? value : value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  report.in_administrators = digits && value > 0;
  return report;
}

TargetUserCheck check_windows_target_user(const IdentityReport& report, std::string_view target) {
  const std::string name(target);
  if (!eq_ignore_ascii_case(after_last_backslash(report.user), target)) {
    const std::string who = report.user.empty() ? std::string("an unknown user") : report.user;
    return {false, "the key login ran as " + who + " instead of " + name};
  }
  if (report.elevated) return {true, "the session is an elevated administrator session"};
  if (report.in_administrators)
    return {false, name + " logged in with the key and is in Administrators, but the session is not elevated (UAC "
                          "remote restrictions), so it cannot do admin work over SSH"};
  return {false, name + " logged in with the key but is not a member of Administrators"};
}

std::string win_admin_rollback_script(std::string_view user, const WindowsAdminUndo& undo) {
  std::string s(kFailPrelude);
  s += "$ErrorActionPreference='Continue'\n";
  s += user_line(user);
  s += "$fail=0\n";
  if (undo.key_line) {
    // Only the line this run appended goes, the last one equal to it: an
    // earlier administrator's line holding the same key stays.
    s += kKeyFileFunctions;
    s += "$line=" + ps_quote(*undo.key_line) + "\n";
    s += "try {\n"
         "$keys=@(Read-AdminKeys)\n"
         "$at=-1; for ($i=$keys.Count-1; $i -ge 0; $i--) { if ($keys[$i].Trim() -ceq $line.Trim()) { $at=$i; break } }\n"
         "if ($at -ge 0) { Write-AdminKeys @(for ($i=0; $i -lt $keys.Count; $i++) { if ($i -ne $at) { $keys[$i] } }) }\n"
         "} catch { [Console]::Error.WriteLine('could not take the key out again: '+$_.Exception.Message); $fail=1 }\n";
  }
  if (undo.added_to_administrators && !undo.created_user) {
    s += kMembershipTest;
    s += "try {\n"
         "$x=Get-LocalUser -Name $u -ErrorAction SilentlyContinue\n"
         "if ($x -and (Test-QorAdmin $x $u)) { Remove-LocalGroupMember -SID S-1-5-32-544 -Member $u -ErrorAction Stop }\n"
         "} catch { [Console]::Error.WriteLine(\"could not remove $u from Administrators: \"+$_.Exception.Message); "
         "$fail=1 }\n";
  }
  if (undo.created_user) {
    s += "$x=Get-LocalUser -Name $u -ErrorAction SilentlyContinue\n"
         "if ($x) {\n"
         "$sid=$x.SID.Value\n"
         "try { Remove-LocalUser -Name $u -ErrorAction Stop } catch { [Console]::Error.WriteLine(\"could not remove "
         "the user ${u}: \"+$_.Exception.Message); $fail=1 }\n"
         "try { Get-CimInstance Win32_UserProfile | Where-Object { $_.SID -eq $sid } | Remove-CimInstance "
         "-ErrorAction Stop } catch { [Console]::Error.WriteLine(\"could not remove the profile folder of ${u}: "
         "\"+$_.Exception.Message); $fail=1 }\n"
         "}\n";
  }
  s += "exit $fail\n";
  return s;
}

std::string_view powershell_osc7_hook() { return kOsc7Hook; }

std::string powershell_osc7_hook_script() {
  const std::string lines[] = {
      "$ErrorActionPreference='Stop'",
      "function Fail([int]$c,[string]$m){[Console]::Error.WriteLine($m);exit $c}",
      "$marker=" + ps_quote(kOsc7ProfileMarker),
      "$hook=" + ps_quote(kOsc7Hook),
      "$pol=[string](Get-ExecutionPolicy)",
      "'policy='+$pol",
      "if ($pol -eq 'Restricted' -or $pol -eq 'AllSigned') { exit 3 }",
      "$docs=[Environment]::GetFolderPath('MyDocuments')",
      "if (-not $docs) { Fail 4 'the Documents folder of this account was not found' }",
      "$targets=@(Join-Path $docs 'WindowsPowerShell\\Microsoft.PowerShell_profile.ps1')",
      "$seven=Join-Path $docs 'PowerShell\\Microsoft.PowerShell_profile.ps1'",
      "if ((Get-Command pwsh -ErrorAction SilentlyContinue) -or (Test-Path -LiteralPath $seven)) { $targets+=$seven }",
      "$block=$marker+\"`r`n\"+$hook+\"`r`n\"",
      "foreach ($f in $targets) {",
      "if (Test-Path -LiteralPath $f) {",
      "$text=[IO.File]::ReadAllText($f)",
      "if ($text.Contains($marker)) { 'present='+$f; continue }",
      "$b=[IO.File]::ReadAllBytes($f)",
      "if ($b.Length -ge 2 -and $b[0] -eq 0xFF -and $b[1] -eq 0xFE) { $enc=[Text.Encoding]::Unicode } else { "
      "$enc=New-Object Text.UTF8Encoding $false }",
      "$sep=''",
      "if ($text.Length -and -not $text.EndsWith(\"`n\")) { $sep=\"`r`n\" }",
      "[IO.File]::AppendAllText($f,$sep+$block,$enc)",
      "} else {",
      "New-Item -ItemType Directory -Force -Path (Split-Path -Parent $f) | Out-Null",
      "[IO.File]::WriteAllText($f,$block,(New-Object Text.UTF8Encoding $false))",
      "}",
      "'added='+$f",
      "}",
      "exit 0",
  };
  std::string s;
  for (const auto& line : lines) {
    if (!s.empty()) s += '\n';
    s += line;
  }
  return s;
}

Osc7InstallReport parse_osc7_install_report(std::string_view output) {
  Osc7InstallReport report;
  std::size_t start = 0;
  while (start <= output.size()) {
    const auto lf = output.find('\n', start);
    const auto end = lf == std::string_view::npos ? output.size() : lf;
    const auto line = trim_white_space(output.substr(start, end - start));
    auto rest = [&](std::string_view prefix) { return std::string(line.substr(prefix.size())); };
    if (line.substr(0, 7) == "policy=") report.policy = rest("policy=");
    else if (line.substr(0, 6) == "added=") report.added.push_back(rest("added="));
    else if (line.substr(0, 8) == "present=") report.present.push_back(rest("present="));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return report;
}

}  // namespace qor
