@echo off
rem Undoes autostart-install.cmd: stops the running task and removes it from Task Scheduler.
setlocal
schtasks /End /TN "vyk-server" >nul 2>&1
schtasks /Delete /TN "vyk-server" /F
if errorlevel 1 (
  echo There was no vyk-server log-on task to remove.
  exit /b 0
)
taskkill /F /IM vyk-server.exe >nul 2>&1
echo vyk-server no longer starts at log-on.
endlocal
