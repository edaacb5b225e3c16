// The Windows probe's script. It runs for up to six hours and writes a
// block every interval on its own: OpenSSH for Windows does not hand over
// standard input that arrives while a process waits for it, so the core can
// only read. Core figures come from calls any account may make (kernel32
// through Add-Type, the registry, DriveInfo, NetworkInterface); WMI is a
// fallback with short limits, and services need an administrator.

#include <string>

#include "qor/base/base64.hpp"
#include "qor/probes/windows_probe.hpp"

namespace qor {
namespace {

constexpr std::string_view kBootstrap =
    "$ProgressPreference='SilentlyContinue';try{[Console]::OutputEncoding=New-Object Text.UTF8Encoding $false}catch{};$s=[Console]::In.ReadLine();if(-not $s){[Console]::Error.WriteLine('no script on standard input');exit 90};& ([scriptblock]::Create([Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($s))))";

constexpr std::string_view kScript = R"PS1($ErrorActionPreference = 'SilentlyContinue'
if (-not $interval -or $interval -lt 1) { $interval = 10 }
if (-not $maxLife -or $maxLife -lt 1) { $maxLife = 21600 }
$script:buf = New-Object System.Text.StringBuilder
$script:utf8 = New-Object System.Text.UTF8Encoding $false
function W([string]$line) { [void]$script:buf.Append($line); [void]$script:buf.Append("`n") }
$native = $false
try {
  Add-Type -Namespace QorProbe -Name K -MemberDefinition @'
[StructLayout(LayoutKind.Sequential)]
public class MemStatus {
  public uint Length = 64; public uint Load; public ulong TotalPhys; public ulong AvailPhys;
  public ulong TotalPageFile; public ulong AvailPageFile; public ulong TotalVirtual;
  public ulong AvailVirtual; public ulong AvailExtendedVirtual;
}
[DllImport("kernel32.dll")] public static extern bool GetSystemTimes(out long idle, out long kernel, out long user);
[DllImport("kernel32.dll")] public static extern bool GlobalMemoryStatusEx([In, Out] MemStatus status);
[DllImport("kernel32.dll")] public static extern ulong GetTickCount64();
[DllImport("kernel32.dll", SetLastError = true)] public static extern IntPtr GetStdHandle(int which);
[DllImport("kernel32.dll", SetLastError = true)] public static extern bool WriteFile(IntPtr handle, byte[] bytes, uint count, out uint written, IntPtr overlapped);
'@ -ErrorAction Stop
  $native = $true
  $script:out = [QorProbe.K]::GetStdHandle(-11)
} catch { $native = $false }
function F {
  $bytes = $script:utf8.GetBytes($script:buf.ToString())
  [void]$script:buf.Clear()
  if ($bytes.Length -eq 0) { return }
  if ($native) {
    $written = [uint32]0
    if (-not [QorProbe.K]::WriteFile($script:out, $bytes, [uint32]$bytes.Length, [ref]$written, [IntPtr]::Zero)) { exit 0 }
  } else {
    try { $s = [Console]::OpenStandardOutput(); $s.Write($bytes, 0, $bytes.Length); $s.Flush() } catch { exit 0 }
  }
}
$script:wmi = $true
$script:wmiFailures = 0
function Q([string]$class, [string]$filter, [int]$limit = 1) {
  $script:lastFailed = $true
  if (-not $script:wmi) { return $null }
  try {
    if ($filter) { $r = Get-CimInstance -ClassName $class -Filter $filter -OperationTimeoutSec $limit -ErrorAction Stop }
    else { $r = Get-CimInstance -ClassName $class -OperationTimeoutSec $limit -ErrorAction Stop }
    $script:wmiFailures = 0
    $script:lastFailed = $false
    return $r
  } catch {
    $script:lastFailed = $true
    $script:wmiFailures++
    if ($_.Exception.HResult -eq -2147024891 -or "$($_.CategoryInfo.Category)" -eq 'PermissionDenied' -or $script:wmiFailures -ge 3) { $script:wmi = $false }
    return $null
  }
}
$os = $null
if (-not $native) { $os = Q 'Win32_OperatingSystem' '' 3 }
$services = 'yes'
try { Get-Service -Name EventLog -ErrorAction Stop | Out-Null } catch { $services = 'no-scm' }
if ($services -eq 'yes') { if (-not (Q 'Win32_Service' "Name='EventLog'" 3)) { $services = 'no-wmi' } }
$serviceLimit = 1
if ($native) { $serviceLimit = 2 }
$cv = Get-ItemProperty -Path 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion'
$name = "$($cv.ProductName)"
$build = 0
[void][int]::TryParse("$($cv.CurrentBuild)", [ref]$build)
if ($name) {
  if ($build -ge 22000 -and $name.StartsWith('Windows 10')) { $name = 'Windows 11' + $name.Substring(10) }
  $ver = $name
  if ($cv.DisplayVersion) { $ver += ' ' + $cv.DisplayVersion }
  if ($build -ne 0) {
    $ver += ' (build ' + $cv.CurrentBuild
    if ($null -ne $cv.UBR) { $ver += '.' + $cv.UBR }
    $ver += ')'
  }
} else { $ver = 'Windows ' + [Environment]::OSVersion.Version }
$cap = 'cap native=' + [int]$native + ' wmi=' + [int]$script:wmi + ' services=' + $services
W 'os Windows'; W ('ver ' + $ver); W $cap; W ('pace ' + $interval); W 'ready'; F
$clock = [Diagnostics.Stopwatch]::StartNew()
$slot = 0
while ($clock.Elapsed.TotalSeconds -lt $maxLife) {
  if ($slot -gt 0) {
    $due = $slot * $interval
    $now = $clock.Elapsed.TotalSeconds
    if ($due -gt $now) { Start-Sleep -Milliseconds ([int](($due - $now) * 1000)) }
    else { $slot = [math]::Floor($now / $interval) }
  }
  $slot++
  W 't'; F
  if ($native) {
    $i = 0L; $k = 0L; $u = 0L
    if ([QorProbe.K]::GetSystemTimes([ref]$i, [ref]$k, [ref]$u)) { W "ct $i $k $u" }
    $m = New-Object QorProbe.K+MemStatus
    if ([QorProbe.K]::GlobalMemoryStatusEx($m)) { W "mx $($m.TotalPhys) $($m.AvailPhys) $($m.TotalPageFile) $($m.AvailPageFile)" }
    W ('up ' + [math]::Floor([QorProbe.K]::GetTickCount64() / 1000))
  } else {
    $o = Q 'Win32_OperatingSystem'
    if ($o) {
      W ('up ' + [math]::Floor(((Get-Date) - $o.LastBootUpTime).TotalSeconds))
      W "mem $($o.TotalVisibleMemorySize) $($o.FreePhysicalMemory) $($o.TotalVirtualMemorySize) $($o.FreeVirtualMemory)"
    }
    $p = Q 'Win32_PerfRawData_PerfOS_Processor' "Name='_Total'"
    if ($p) { W "cpu $($p.PercentProcessorTime) $($p.Timestamp_Sys100NS)" }
  }
  foreach ($d in [IO.DriveInfo]::GetDrives()) {
    if ($d.DriveType -eq 'Fixed' -and $d.IsReady) { W ('dk ' + $d.Name.TrimEnd('\') + ' ' + $d.TotalSize + ' ' + $d.TotalFreeSpace) }
  }
  foreach ($n in [Net.NetworkInformation.NetworkInterface]::GetAllNetworkInterfaces()) {
    if ($n.OperationalStatus -eq 'Up' -and $n.NetworkInterfaceType -ne 'Loopback' -and $n.NetworkInterfaceType -ne 'Tunnel') {
      $st = $n.GetIPStatistics()
      W ('nw ' + $st.BytesReceived + ' ' + $st.BytesSent + ' ' + $n.Name)
    }
  }
  if ($services -eq 'yes') {
    W 'sv windows'
    $failed = Q 'Win32_Service' "StartMode='Auto' AND State='Stopped' AND ExitCode<>0" $serviceLimit
    if ($script:lastFailed -or -not $script:wmi) { W 'se could not list services' }
    else {
      foreach ($s in @($failed)) {
        if (-not $s) { continue }
        $t = 0
        if (Test-Path ('HKLM:\SYSTEM\CurrentControlSet\Services\' + $s.Name + '\TriggerInfo')) { $t = 1 }
        W ('sf ' + $s.Name + ' ' + $s.ExitCode + ' ' + $t + ' ' + $s.DisplayName)
      }
    }
  } else {
    W 'sv none'
    W ('sn ' + $services.Substring(3))
  }
  W '__end__'; F
}
W 'bye'; F
)PS1";

}  // namespace

std::string_view windows_probe_bootstrap() { return kBootstrap; }

std::string_view windows_probe_script() {
  // PowerShell reads either line end; the script goes out with CR LF, as
  // it would be saved on Windows.
  static const std::string script = [] {
    std::string text;
    for (char c : kScript) {
      if (c == '\n') text += '\r';
      text += c;
    }
    return text;
  }();
  return script;
}

std::string windows_probe_input_line(std::uint32_t pace_secs) {
  std::string text = "$interval = " + std::to_string(pace_secs) + "\n$maxLife = " +
                     std::to_string(kWindowsProbeMaxLifeSecs) + "\n";
  text += windows_probe_script();
  std::string line = base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  line += '\n';
  return line;
}

}  // namespace qor
