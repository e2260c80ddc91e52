@echo off
rem Starts vyk-server in this window, in this folder (where constants.xml and lib\ are).
rem Ctrl-C stops it.
cd /d "%~dp0"
vyk-server.exe
if errorlevel 1 pause
