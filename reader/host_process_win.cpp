// Windows: the host gets two inherited pipe handles, named by their values on its command line.
// The service reads the host's answers through a named pipe opened for overlapped reads, so that
// a read can wait with a deadline; the host is in a job that ends it with the service.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/host_process.h"
#include "reader/pe_machine.h"
#include "reader/text_win.h"

namespace vyk {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("cannot start the reader host: " + what + " (error " +
                           std::to_string(GetLastError()) + ")");
}

bool WriteAll(HANDLE handle, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(handle, bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent), &n,
                   nullptr) ||
        n == 0) {
      return false;
    }
    sent += n;
  }
  return true;
}

class WindowsHost final : public HostProcess {
 public:
  WindowsHost(HANDLE process, HANDLE job, HANDLE to_host, HANDLE from_host)
      : process_(process),
        job_(job),
        to_host_(to_host),
        from_host_(from_host),
        event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~WindowsHost() override {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(to_host_);
    CloseHandle(from_host_);
    CloseHandle(event_);
    CloseHandle(process_);
    if (job_ != nullptr) CloseHandle(job_);
  }
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  bool Write(const std::vector<std::uint8_t>& bytes) override { return WriteAll(to_host_, bytes); }

  ReadResult Read(std::vector<std::uint8_t>& into, Clock::time_point deadline) override {
    std::uint8_t chunk[512];
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    DWORD n = 0;
    if (!ReadFile(from_host_, chunk, sizeof chunk, &n, &overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) return ReadResult::kEnded;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
      if (WaitForSingleObject(event_, wait) == WAIT_TIMEOUT) {
        CancelIoEx(from_host_, &overlapped);
        // The read may have finished all the same; either way it is over before `chunk` goes.
        if (!GetOverlappedResult(from_host_, &overlapped, &n, TRUE) || n == 0) {
          return ReadResult::kTimedOut;
        }
      } else if (!GetOverlappedResult(from_host_, &overlapped, &n, FALSE)) {
        return ReadResult::kEnded;
      }
    }
    if (n == 0) return ReadResult::kEnded;
    into.insert(into.end(), chunk, chunk + n);
    return ReadResult::kData;
  }

  void Kill() override { TerminateProcess(process_, 1); }

  std::string WaitExit() override {
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    if (code < 0xC0000000) return "exit code " + std::to_string(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    return std::string("exit code ") + hex;
  }

 private:
  HANDLE process_;
  HANDLE job_;
  HANDLE to_host_;
  HANDLE from_host_;
  HANDLE event_;
};

// A name no other pipe has: this process's id, a count and the time.
std::wstring PipeName() {
  static std::atomic<unsigned> count{0};
  return L"\\\\.\\pipe\\vyk-reader-host-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++count) + L"-" + std::to_wstring(GetTickCount64());
}

}  // namespace

std::unique_ptr<HostProcess> StartHost(const std::string& program, const std::string& library) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE host_reads = nullptr;
  HANDLE to_host = nullptr;
  if (!CreatePipe(&host_reads, &to_host, &inherit, 0)) Fail("CreatePipe");
  SetHandleInformation(to_host, HANDLE_FLAG_INHERIT, 0);

  const std::wstring name = PipeName();
  HANDLE from_host = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
      0, nullptr);
  if (from_host == INVALID_HANDLE_VALUE) {
    CloseHandle(host_reads);
    CloseHandle(to_host);
    Fail("CreateNamedPipe");
  }
  HANDLE host_writes = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (host_writes == INVALID_HANDLE_VALUE) {
    CloseHandle(host_reads);
    CloseHandle(to_host);
    CloseHandle(from_host);
    Fail("opening the pipe");
  }

  std::wstring command = L"\"" + Wide(program) + L"\" " +
                         std::to_wstring(reinterpret_cast<std::uintptr_t>(host_reads)) + L" " +
                         std::to_wstring(reinterpret_cast<std::uintptr_t>(host_writes)) + L" \"" +
                         Wide(library) + L"\"";
  // Only the two pipe ends reach the host: the service's sockets are inheritable, and a client's
  // connection held there would not close when the service closes it.
  HANDLE inherited[] = {host_reads, host_writes};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  DWORD flags = CREATE_SUSPENDED;
  if (InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) &&
      UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                inherited, sizeof inherited, nullptr, nullptr)) {
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  } else {
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
  }
  PROCESS_INFORMATION started{};
  // A start can fail for a moment (ERROR_INTERNAL_ERROR from a busy system, seen under load): a
  // few tries a little apart before the reader is given up.
  BOOL created = FALSE;
  for (int attempt = 0; attempt < 4 && !created; ++attempt) {
    if (attempt > 0) Sleep(100);
    created = CreateProcessW(Wide(program).c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                             nullptr, nullptr, &startup.StartupInfo, &started);
  }
  if ((flags & EXTENDED_STARTUPINFO_PRESENT) != 0) {
    DeleteProcThreadAttributeList(startup.lpAttributeList);
  }
  CloseHandle(host_reads);
  CloseHandle(host_writes);
  if (!created) {
    CloseHandle(to_host);
    CloseHandle(from_host);
    Fail(program);
  }
  // A service that ends, however it ends, takes its host along.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, started.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  return std::make_unique<WindowsHost>(started.hProcess, job, to_host, from_host);
}

namespace {

// The folder of the running program, ending in a separator; empty when it cannot be told.
std::string ProgramFolder() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : Narrow(path.substr(0, slash + 1));
}

}  // namespace

std::string HostProgramFor(const std::string& library) {
  const bool x86_library = PeMachineOfFile(library) == kPeMachineI386;
  return ProgramFolder() +
         (sizeof(void*) == 8 && x86_library ? "vyk-reader-host-x86.exe" : "vyk-reader-host.exe");
}

HostChannel::HostChannel(const char* in, const char* out)
    : in_(static_cast<std::intptr_t>(std::strtoull(in, nullptr, 10))),
      out_(static_cast<std::intptr_t>(std::strtoull(out, nullptr, 10))) {}

bool HostChannel::Read(std::vector<std::uint8_t>& into) {
  std::uint8_t chunk[512];
  DWORD n = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(in_), chunk, sizeof chunk, &n, nullptr) || n == 0) {
    return false;
  }
  into.insert(into.end(), chunk, chunk + n);
  return true;
}

bool HostChannel::Write(const std::vector<std::uint8_t>& bytes) {
  return WriteAll(reinterpret_cast<HANDLE>(out_), bytes);
}

void PrepareHostProcess() {
  // Ctrl-C reaches every process of the console; the service answers it by ending the host.
  SetConsoleCtrlHandler(nullptr, TRUE);
  // A crash ends the host at once, without a dialog waiting for someone to close it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace vyk
