// The PowerShell texts of Windows updates: seven pieces joined into the
// check, install, restart and boot id scripts. The six larger pieces are
// kept with CRLF line ends, the header and the glue with LF.
//
// The simulation and no-task switches exist only in the scripts the tests
// build: a script sent to a real host never reads QOR_WU_SIMULATE or
// QOR_WU_NOTASK, so nothing in a host's environment can fake a result.
// The clean-up of earlier runs removes a leftover folder only when it is
// a real folder (no junction or link), owned by SYSTEM or Administrators,
// and writable by nobody else, and removes it without following the
// links inside it.

#include <string>
#include <span>
#include <string_view>

#include "qor/base/base64.hpp"
#include "qor/updates/windows_update_scripts.hpp"

namespace qor {
namespace {

std::string crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

constexpr std::string_view kHeader =
    "$ErrorActionPreference='Stop'\n"
    "function Fail([int]$c,[string]$m){[Console]::Error.WriteLine($m);exit $c}\n";

constexpr std::string_view kShared = R"ps(# Qorvane: Windows Update shared part (markers, facts, search).
$SecurityClass='0fa1201d-4330-4fa8-8ae9-b877473b6441'
$UpgradeClass='3689bdc8-b205-4af4-8d4b-a63924c5e9d5'
$Criteria="IsInstalled=0 and IsHidden=0 and Type='Software'"
$Utf8=New-Object System.Text.UTF8Encoding($false)
@@SWITCHES@@
function Out-Line([string]$t){[Console]::Out.WriteLine($t);[Console]::Out.Flush()}
function Mark([string]$k,[string]$v){Out-Line ('@@qor:'+$k+' '+$v)}
function Clean($t){if($null -eq $t){return ''};return (([string]$t) -replace '[\t\r\n]+',' ').Trim()}
function Hex([long]$n){return ('0x{0:X8}' -f ([int64]$n -band 0xFFFFFFFF))}
function Get-HResult($e){
  $x=$e.Exception
  while($x){if($x -is [System.Runtime.InteropServices.COMException]){return (Hex $x.ErrorCode)};$x=$x.InnerException}
  return (Hex $e.Exception.HResult)
}
function Test-Denied([string]$h){return ($h -eq '0x80070005' -or $h -eq '0x80240044')}
function Test-Elevated{
  try{$p=New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::GetCurrent());return $p.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)}catch{return $false}
}
function Get-BootId{
  try{$v=(Get-ItemProperty -Path 'HKLM:\SYSTEM\CurrentControlSet\Control\Session Manager\Memory Management\PrefetchParameters' -Name BootId -ErrorAction Stop).BootId;if($null -ne $v){return ('reg:'+$v)}}catch{}
  try{
    if(-not ('QorWu.Tick' -as [type])){Add-Type -Namespace QorWu -Name Tick -MemberDefinition '[DllImport("kernel32.dll")] public static extern ulong GetTickCount64();'}
    $up=[int64]([QorWu.Tick]::GetTickCount64()/1000)
    return ('t:'+([DateTimeOffset]::UtcNow.ToUnixTimeSeconds()-$up))
  }catch{}
  return ''
}
function Write-Facts{
  $name='';$kernel='';$ubr=''
  try{
    $cv=Get-ItemProperty -Path 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion'
    $name=[string]$cv.ProductName;$build=0;[void][int]::TryParse([string]$cv.CurrentBuild,[ref]$build)
    if($build -ge 22000 -and $name -like 'Windows 10*'){$name='Windows 11'+$name.Substring(10)}
    if($cv.DisplayVersion){$name+=' '+$cv.DisplayVersion}
    if($null -ne $cv.UBR){$ubr='.'+$cv.UBR}
    if($build -ne 0){$name+=' (build '+$build+$ubr+')';$kernel='10.0.'+$build+$ubr}
  }catch{}
  if(-not $name){$name='Windows '+[Environment]::OSVersion.Version}
  Mark 'name' $name;Mark 'kernel' $kernel;Mark 'manager' 'windows-update';Mark 'bootid' (Get-BootId)
  Mark 'elevated' ($(if(Test-Elevated){'1'}else{'0'}))
}
function Write-RebootState{
  $b='HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion';$cbs=0;$wu=0;$si=-1;$pf=0
  try{if(Test-Path ($b+'\Component Based Servicing\RebootPending')){$cbs=1}}catch{}
  try{if(Test-Path ($b+'\WindowsUpdate\Auto Update\RebootRequired')){$wu=1}}catch{}
  try{$s=New-Object -ComObject 'Microsoft.Update.SystemInfo';$si=$(if($s.RebootRequired){1}else{0})}catch{$si=-1}
  try{$r=(Get-ItemProperty -Path 'HKLM:\SYSTEM\CurrentControlSet\Control\Session Manager' -Name PendingFileRenameOperations -ErrorAction Stop).PendingFileRenameOperations;if($r){$pf=1}}catch{}
  Mark 'rebootstate' ('cbs='+$cbs+' wu='+$wu+' sysinfo='+$si+' pfro='+$pf)
}
function New-WuSession{$s=New-Object -ComObject 'Microsoft.Update.Session';try{$s.ClientApplicationID='Qorvane'}catch{};return $s}
function Get-UpdateInfo($u){
  $cls='';$cid=''
  foreach($c in $u.Categories){if($c.Type -eq 'UpdateClassification'){$cls=Clean $c.Name;$cid=([string]$c.CategoryID).ToLower()}}
  $sev=Clean $u.MsrcSeverity;$browse=$false;try{$browse=[bool]$u.BrowseOnly}catch{}
  $kb=(@($u.KBArticleIDs|Where-Object{$_})|ForEach-Object{'KB'+$_}) -join ','
  $asks=$false;try{$asks=[bool]$u.InstallationBehavior.CanRequestUserInput}catch{}
  [pscustomobject]@{Title=(Clean $u.Title);Class=$cls;Severity=$sev;KB=$kb;Asks=$asks;Size=$u.MaxDownloadSize;Downloaded=$u.IsDownloaded;Id=$u.Identity.UpdateID;Update=$u
    Security=($cid -eq $SecurityClass -or $sev -ne '');Optional=($browse -or $cid -eq $UpgradeClass)}
}
function Get-Label($i){if($i.KB){return ($i.KB+' '+$i.Title)};return $i.Title}
function Write-Search($session){
  if($Sim -match 'denied'){throw (New-Object System.Runtime.InteropServices.COMException('Access is denied. (simulated)',-2147024891))}
  if($Sim -match 'updates'){
    Mark 'upd' ("KB5070773`t1`tCritical`tSecurity Updates`t1288490188`t0`t2b1f0e2c-7d4a-4c55-9a3e-1f6f0b7c9a10`t2026-11 Cumulative Update for Windows 11 Version 26H2 for x64-based Systems (KB5070773) (simulated)")
    Mark 'upd' ("KB2267602`t0`t`tDefinition Updates`t1582799448`t0`tccb5061f-bb1a-4ecb-904b-6be9535e48d5`tSecurity Intelligence Update for Microsoft Defender Antivirus - KB2267602 (simulated)")
    Mark 'optional' '1';Mark 'searched' '2';return
  }
  $r=$session.CreateUpdateSearcher().Search($Criteria);$opt=0
  foreach($u in $r.Updates){
    $i=Get-UpdateInfo $u
    if($i.Optional){$opt++;continue}
    Mark 'upd' ($i.KB+"`t"+$(if($i.Security){'1'}else{'0'})+"`t"+$i.Severity+"`t"+$i.Class+"`t"+$i.Size+"`t"+$(if($i.Downloaded){'1'}else{'0'})+"`t"+$i.Id+"`t"+$i.Title)
  }
  Mark 'optional' ([string]$opt);Mark 'searched' ([string][int]$r.ResultCode)
}
)ps";

constexpr std::string_view kTask = R"ps(# Qorvane: Windows Update task part (a one-time task under SYSTEM).
function Test-OwnFolder([string]$dir){
  $item=Get-Item -LiteralPath $dir -Force -ErrorAction Stop
  if(-not $item.PSIsContainer){return $false}
  if($item.Attributes -band [IO.FileAttributes]::ReparsePoint){return $false}
  $acl=Get-Acl -LiteralPath $dir
  $owner=(New-Object Security.Principal.NTAccount($acl.Owner)).Translate([Security.Principal.SecurityIdentifier]).Value
  if($owner -ne 'S-1-5-18' -and $owner -ne 'S-1-5-32-544'){return $false}
  foreach($rule in $acl.GetAccessRules($true,$true,[Security.Principal.SecurityIdentifier])){
    $sid=$rule.IdentityReference.Value
    if($sid -eq 'S-1-5-18' -or $sid -eq 'S-1-5-32-544'){continue}
    if($rule.AccessControlType -eq 'Allow' -and ($rule.FileSystemRights -band 0x116)){return $false}
  }
  return $true
}
function Remove-OwnFolder([string]$dir){
  try{if(Test-OwnFolder $dir){[IO.Directory]::Delete($dir,$true)}}catch{}
}
function Remove-Leftovers($root){
  try{
    foreach($t in $root.GetTasks(0)){
      if($t.Name -notlike 'Qorvane Windows Update *'){continue}
      if($t.State -eq 4 -or $t.State -eq 2 -or $t.LastTaskResult -eq 267009 -or $t.LastTaskResult -eq 267011){continue}
      $id=$t.Name.Substring('Qorvane Windows Update '.Length)
      try{$root.DeleteTask($t.Name,0)}catch{}
      if($id -match '^[0-9a-fA-F]{32}$'){
        $dir=Join-Path $env:ProgramData ('qor-wu-'+$id)
        if(Test-Path -LiteralPath $dir){Remove-OwnFolder $dir}
      }
    }
  }catch{}
}
function New-PrivateFolder([string]$dir){
  if(Test-Path -LiteralPath $dir){throw "$dir exists already"}
  $sec=New-Object Security.AccessControl.DirectorySecurity
  $sec.SetAccessRuleProtection($true,$false)
  foreach($sid in 'S-1-5-18','S-1-5-32-544'){
    $who=New-Object Security.Principal.SecurityIdentifier($sid)
    $sec.AddAccessRule((New-Object Security.AccessControl.FileSystemAccessRule($who,'FullControl','ContainerInherit,ObjectInherit','None','Allow')))
  }
  try{$sec.SetOwner((New-Object Security.Principal.SecurityIdentifier('S-1-5-32-544')))}catch{}
  $made=[IO.Directory]::CreateDirectory($dir,$sec)
  if($made.Attributes -band [IO.FileAttributes]::ReparsePoint){throw "$dir is a link"}
}
function Invoke-AsSystem([string]$Mode,[string]$Scope,[int]$LimitMin){
  if($NoTask){Out-Line 'Not starting a task (QOR_WU_NOTASK is set)';return 6}
  $id=[guid]::NewGuid().ToString('N');$name='Qorvane Windows Update '+$id
  $dir=Join-Path $env:ProgramData ('qor-wu-'+$id);$log=Join-Path $dir 'log.txt'
  try{$svc=New-Object -ComObject 'Schedule.Service';$svc.Connect();$root=$svc.GetFolder('\')}
  catch{Out-Line ('Could not reach the Task Scheduler: '+(Clean $_.Exception.Message)+' ('+(Get-HResult $_)+')');return 6}
  Remove-Leftovers $root
  try{
    New-PrivateFolder $dir
    $q=$dir -replace "'","''"
    $head="`$Mode='"+$Mode+"'`n`$Scope='"+$Scope+"'`n`$Log='"+$q+"\log.txt'`n"
    [IO.File]::WriteAllText((Join-Path $dir 'worker.ps1'),$head+$Utf8.GetString([Convert]::FromBase64String($WorkerB64)),$Utf8)
    [IO.File]::WriteAllText($log,'',$Utf8)
    $def=$svc.NewTask(0)
    $def.RegistrationInfo.Description='One-time Windows Update run started by Qorvane over SSH. It removes itself when the run ends.'
    $def.Settings.Enabled=$true;$def.Settings.AllowDemandStart=$true
    $def.Settings.DisallowStartIfOnBatteries=$false;$def.Settings.StopIfGoingOnBatteries=$false
    $def.Settings.MultipleInstances=2;$def.Settings.ExecutionTimeLimit='PT'+$LimitMin+'M'
    $def.Principal.RunLevel=1
    $act=$def.Actions.Create(0)
    $act.Path=Join-Path $env:SystemRoot 'System32\WindowsPowerShell\v1.0\powershell.exe'
    $cmd="`$ProgressPreference='SilentlyContinue'; & ([scriptblock]::Create([IO.File]::ReadAllText('"+$q+"\worker.ps1')))"
    $act.Arguments='-NoProfile -NonInteractive -EncodedCommand '+[Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($cmd))
    $task=$root.RegisterTaskDefinition($name,$def,6,'SYSTEM',$null,5)
    [void]$task.Run($null)
  }catch{
    Out-Line ('Could not start the Windows Update task: '+(Clean $_.Exception.Message)+' ('+(Get-HResult $_)+')')
    try{$root.DeleteTask($name,0)}catch{};Remove-OwnFolder $dir;return 6
  }
  Mark 'task' $name
  $start=Get-Date;$quiet=$start;$what='Starting';$code=$null;$pos=0;$stopped=$null
  while($true){
    Start-Sleep -Seconds 2
    try{
      $fs=[IO.File]::Open($log,'Open','Read','ReadWrite, Delete')
      try{
        $len=$fs.Length
        if($len -gt $pos){
          $buf=New-Object byte[] ($len-$pos);[void]$fs.Seek($pos,'Begin');$n=$fs.Read($buf,0,$buf.Length)
          $last=[Array]::LastIndexOf($buf,[byte]10,$n-1)
          if($last -ge 0){
            $pos+=$last+1
            foreach($line in $Utf8.GetString($buf,0,$last).Split("`n")){
              Out-Line $line;$quiet=Get-Date
              if($line.StartsWith('@@qor:step ')){$what=$line.Substring(11)}
              if($line -match '^@@qor:exit (\d+)'){$code=[int]$Matches[1]}
            }
          }
        }
      }finally{$fs.Close()}
    }catch{}
    if($null -ne $code){break}
    $state=0;$res=0;try{$t=$root.GetTask($name);$state=$t.State;$res=$t.LastTaskResult}catch{}
    if($state -ne 4 -and $state -ne 2 -and $res -ne 267009 -and $res -ne 267011){
      if($null -eq $stopped){$stopped=Get-Date}
      elseif(((Get-Date)-$stopped).TotalSeconds -gt 6){Out-Line ('The Windows Update task ended without a result (task result '+(Hex $res)+')');$code=2;break}
    }
    $min=[int][Math]::Floor(((Get-Date)-$start).TotalMinutes)
    if(((Get-Date)-$quiet).TotalSeconds -ge 60){Out-Line ('  ... still working: '+$what+' ('+$min+' min so far)');$quiet=Get-Date}
    if($min -ge $LimitMin+2){Out-Line ('The Windows Update task did not finish within '+$LimitMin+' min');$code=2;break}
  }
  $gone=$true
  for($i=0;$i -lt 15;$i++){
    $state=0;try{$state=$root.GetTask($name).State}catch{}
    if($state -ne 4 -and $state -ne 2){$gone=$true;break};$gone=$false;Start-Sleep -Seconds 1
  }
  if($gone){try{$root.DeleteTask($name,0)}catch{};Remove-OwnFolder $dir}
  return $code
}
)ps";

constexpr std::string_view kWorker = R"ps(# Qorvane: Windows Update worker (runs as SYSTEM inside the task).
function Out-Line([string]$t){[IO.File]::AppendAllText($Log,$t+"`n",$Utf8)}
$Texts=@{0='not started';1='in progress';2='succeeded';3='succeeded with errors';4='failed';5='aborted'}
function Size-Text([double]$b){if($b -ge 1GB){return ('{0:N1} GB' -f ($b/1GB))};if($b -ge 1MB){return ('{0:N0} MB' -f ($b/1MB))};return ('{0:N0} KB' -f ($b/1KB))}
function Write-Result([string]$step,[int]$rc,[string]$h,[int]$reboot,$i){Mark 'result' ($step+"`t"+$rc+"`t"+$h+"`t"+$reboot+"`t"+$i.KB+"`t"+$i.Title)}
try{
  $session=New-WuSession
  Mark 'step' 'Searching Windows Update'
  if($Mode -eq 'search'){Write-Search $session;Write-RebootState;Mark 'exit' '0';exit 0}
  Out-Line 'Searching Windows Update'
  $all=@($session.CreateUpdateSearcher().Search($Criteria).Updates|ForEach-Object{Get-UpdateInfo $_})
  $optional=@($all|Where-Object{$_.Optional}).Count
  $pick=@($all|Where-Object{-not $_.Optional -and ($Scope -ne 'security' -or $_.Security)})
  if($optional -gt 0){Out-Line "$optional optional update(s) (previews, feature updates) are not installed"}
  if($Scope -eq 'security'){$other=@($all|Where-Object{-not $_.Optional -and -not $_.Security}).Count;if($other -gt 0){Out-Line "$other other update(s) are left for an all-updates run"}}
  if($pick.Count -eq 0){Out-Line 'Nothing to install';Mark 'installed' '0 0 0 0';Write-RebootState;Mark 'exit' '0';exit 0}
  if($session.CreateUpdateInstaller().IsBusy){
    Out-Line 'Another Windows Update installation is running on this host; try again when it has finished'
    Mark 'wuerror' '0x80240016 another installation is running';Mark 'exit' '4';exit 4
  }
  $n=$pick.Count;Out-Line "Installing $n update(s)";$ok=0;$failed=0;$skipped=0;$reboot=0;$k=0
  foreach($i in $pick){
    $k++;$label=Get-Label $i
    if($i.Asks){Out-Line "Skipped ($k of $n): $label (it may ask for input; install it on the host)";Write-Result 'skip' 0 '0x00000000' 0 $i;$skipped++;continue}
    try{
      if(-not $i.Update.EulaAccepted){$i.Update.AcceptEula()}
      $coll=New-Object -ComObject 'Microsoft.Update.UpdateColl';[void]$coll.Add($i.Update)
      if(-not $i.Update.IsDownloaded){
        Mark 'step' "Downloading $label ($k of $n)";Out-Line ("Downloading ($k of $n): $label, up to "+(Size-Text $i.Size))
        $d=$session.CreateUpdateDownloader();$d.Updates=$coll;$dr=$d.Download().GetUpdateResult(0)
        if($dr.ResultCode -ne 2 -and $dr.ResultCode -ne 3){
          Out-Line ('Download '+$Texts[[int]$dr.ResultCode]+' ('+(Hex $dr.HResult)+'): '+$label)
          Write-Result 'download' ([int]$dr.ResultCode) (Hex $dr.HResult) 0 $i;$failed++;continue
        }
      }
      Mark 'step' "Installing $label ($k of $n)";Out-Line "Installing ($k of $n): $label"
      $inst=$session.CreateUpdateInstaller();$inst.Updates=$coll;try{$inst.ForceQuiet=$true}catch{};try{$inst.AllowSourcePrompts=$false}catch{}
      $ir=$inst.Install().GetUpdateResult(0);$rc=[int]$ir.ResultCode;$rb=$(if($ir.RebootRequired){1}else{0})
      Write-Result 'install' $rc (Hex $ir.HResult) $rb $i
      $text='Install '+$Texts[$rc];if($rc -ne 2){$text+=' ('+(Hex $ir.HResult)+')'};if($rb){$text+=', restart required';$reboot=1}
      Out-Line ($text+': '+$label)
      if($rc -eq 2 -or $rc -eq 3){$ok++}else{$failed++}
    }catch{
      $h=Get-HResult $_;Out-Line ('Failed ('+$h+'): '+$label+': '+(Clean $_.Exception.Message));Write-Result 'error' 4 $h 0 $i;$failed++
    }
  }
  Mark 'installed' ("$ok $failed $reboot $skipped");Write-RebootState
  $code=$(if($failed -gt 0){1}else{0});Mark 'exit' ([string]$code);exit $code
}catch{
  $h=Get-HResult $_;$m=Clean $_.Exception.Message
  Out-Line ('Windows Update failed ('+$h+'): '+$m);Mark 'wuerror' ($h+' '+$m);Mark 'exit' '2';exit 2
}
)ps";

constexpr std::string_view kCheck = R"ps(# Qorvane: Windows Update check (over SSH, any account).
Write-Facts
Write-RebootState
$elevated=Test-Elevated
try{Write-Search (New-WuSession)}
catch{
  $h=Get-HResult $_;$msg=Clean $_.Exception.Message
  if(Test-Denied $h){
    if($elevated -and $Sim -notmatch 'denied'){
      Mark 'via' 'task'
      $rc=Invoke-AsSystem 'search' '' 30
      if($rc -ne 0){Mark 'taskfailed' ([string]$rc)}
    }else{Mark 'denied' ($h+' '+$msg)}
  }else{Mark 'wuerror' ($h+' '+$msg)}
}
Mark 'done' ''
)ps";

constexpr std::string_view kInstall = R"ps(# Qorvane: Windows Update install (through a one-time SYSTEM task).
if(-not (Test-Elevated)){Out-Line 'Installing Windows updates needs an administrator account: this account''s SSH session is not elevated.';exit 5}
$what=$(if($Scope -eq 'security'){'security updates'}else{'all updates'})
Out-Line ('Installing '+$what+' through Windows Update, in a one-time task under SYSTEM (Windows Update does not install from an SSH session directly)')
exit (Invoke-AsSystem 'install' $Scope 240)
)ps";

constexpr std::string_view kRestart = R"ps(# Qorvane: Windows restart after updates.
Mark 'bootid' (Get-BootId)
if(-not (Test-Elevated)){[Console]::Error.WriteLine('Restarting Windows needs an administrator account: this account''s SSH session is not elevated.');exit 77}
$ErrorActionPreference='Continue'
$out=(& (Join-Path $env:SystemRoot 'System32\shutdown.exe') /r /t 5 /d p:2:17 /c 'Qorvane: restart after Windows updates' 2>&1|Out-String).Trim()
$rc=$LASTEXITCODE
if($rc -eq 1190){Out-Line 'A restart was already scheduled on this host';Mark 'reboot' 'shutdown /r (already scheduled)';exit 0}
if($rc -eq 5){[Console]::Error.WriteLine('This account may not restart Windows (access denied).');exit 77}
if($rc -ne 0){[Console]::Error.WriteLine("shutdown /r failed (exit status $rc): $out");exit 1}
Mark 'reboot' 'shutdown /r /t 5'
exit 0
)ps";

constexpr std::string_view kSwitchesOff = "$Sim=''\n$NoTask=$false";
constexpr std::string_view kSwitchesOn =
    "$Sim=[string]$env:QOR_WU_SIMULATE\n$NoTask=([string]$env:QOR_WU_NOTASK -eq '1')";

std::string shared_part(WindowsScriptSwitches switches) {
  std::string text(kShared);
  const std::string_view marker = "@@SWITCHES@@";
  text.replace(text.find(marker), marker.size(),
               switches == WindowsScriptSwitches::ForTests ? kSwitchesOn : kSwitchesOff);
  return crlf(text);
}

std::string worker_payload(WindowsScriptSwitches switches) {
  const std::string worker = std::string(kHeader) + shared_part(switches) + crlf(kWorker);
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(worker.data()), worker.size()));
}

std::string with_task(WindowsScriptSwitches switches) {
  return std::string(kHeader) + shared_part(switches) + "$WorkerB64='" + worker_payload(switches) + "'\n" + crlf(kTask);
}

}  // namespace

std::string windows_check_script(WindowsScriptSwitches switches) { return with_task(switches) + crlf(kCheck); }

std::string windows_install_script(UpdateScope scope, WindowsScriptSwitches switches) {
  return std::string("$Scope='") + (scope == UpdateScope::Security ? "security" : "all") + "'\n" + with_task(switches) +
         crlf(kInstall);
}

std::string windows_restart_script() {
  return std::string(kHeader) + shared_part(WindowsScriptSwitches::Off) + crlf(kRestart);
}

std::string windows_boot_id_script() {
  return std::string(kHeader) + shared_part(WindowsScriptSwitches::Off) + "Mark 'bootid' (Get-BootId)\n";
}

std::string windows_worker_text(WindowsScriptSwitches switches) {
  return std::string(kHeader) + shared_part(switches) + crlf(kWorker);
}

}  // namespace qor
