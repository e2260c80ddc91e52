@echo off
rem Starts vyk-server at every log-on of this Windows user, minimised, in this folder: a task in
rem the user's Task Scheduler (no administrator rights needed). autostart-remove.cmd undoes it.
setlocal
chcp 65001 >nul
cd /d "%~dp0"
set "folder=%~dp0"
set "folder=%folder:~0,-1%"
set "xml=%TEMP%\vyk-server-task.xml"
if not exist "%folder%\vyk-server.exe" (
  echo vyk-server.exe is not in %folder%: run this file from the unpacked folder.
  pause
  exit /b 1
)
rem Task Scheduler XML: a log-on trigger for this user only, run with this user's rights; cmd's
rem "start /min" opens the service's console window minimised.
echo ^<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task"^> > "%xml%"
echo   ^<RegistrationInfo^>^<Description^>vyk-server: the card reader service for web pages^</Description^>^</RegistrationInfo^> >> "%xml%"
echo   ^<Triggers^>^<LogonTrigger^>^<Enabled^>true^</Enabled^>^<UserId^>%USERDOMAIN%\%USERNAME%^</UserId^>^</LogonTrigger^>^</Triggers^> >> "%xml%"
echo   ^<Principals^>^<Principal id="Author"^>^<UserId^>%USERDOMAIN%\%USERNAME%^</UserId^>^<LogonType^>InteractiveToken^</LogonType^>^<RunLevel^>LeastPrivilege^</RunLevel^>^</Principal^>^</Principals^> >> "%xml%"
echo   ^<Settings^>^<MultipleInstancesPolicy^>IgnoreNew^</MultipleInstancesPolicy^>^<DisallowStartIfOnBatteries^>false^</DisallowStartIfOnBatteries^>^<StopIfGoingOnBatteries^>false^</StopIfGoingOnBatteries^>^<ExecutionTimeLimit^>PT0S^</ExecutionTimeLimit^>^<Enabled^>true^</Enabled^>^</Settings^> >> "%xml%"
echo   ^<Actions Context="Author"^>^<Exec^>^<Command^>%%SystemRoot%%\System32\cmd.exe^</Command^>^<Arguments^>/c start "vyk-server" /min vyk-server.exe^</Arguments^>^<WorkingDirectory^>%folder%^</WorkingDirectory^>^</Exec^>^</Actions^> >> "%xml%"
echo ^</Task^> >> "%xml%"
schtasks /Create /TN "vyk-server" /XML "%xml%" /F
set "result=%errorlevel%"
del "%xml%" >nul 2>&1
if not "%result%"=="0" (
  echo Could not add the log-on task.
  pause
  exit /b 1
)
echo vyk-server now starts, minimised, each time you log on. Starting it now as well...
schtasks /Run /TN "vyk-server" >nul
endlocal
