// vyk-server as a Windows service. The Service Control Manager starts "vyk-server.exe --service";
// the program then runs exactly as from a console, in the data folder (%ProgramData%\vyk-server:
// constants.xml, the origins file, lib\), with standard output and error going to a log file
// there. Stop and shutdown take the Ctrl-C path (SIGINT), so the stop texts and the exit status
// are the console's.

// Boost.Asio's socket headers (through config.h) include winsock2.h, which precedes windows.h.
#include "service/app/config.h"
// Then the Windows headers.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shlobj.h>
#include <windows.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "reader/reader_library.h"
#include "reader/text_win.h"
#include "service/app/service_mode.h"

namespace vyk {
namespace {

constexpr wchar_t kServiceName[] = L"vyk-server";
constexpr wchar_t kDisplayName[] = L"vyk-server card reader service";
constexpr wchar_t kDescription[] =
    L"Lets web pages on this PC use the card reader. Settings and log: %ProgramData%\\vyk-server.";
// Least privilege: no administrator rights, no network identity. Smart card readers are open
// to it through the system's smart card service.
constexpr wchar_t kAccount[] = L"NT AUTHORITY\\LocalService";
constexpr DWORD kRestartDelayMs = 5000;
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;
// Opening the reader library and the port; the stop lets the request in hand finish.
constexpr DWORD kStartWaitHintMs = 30000;
constexpr DWORD kStopWaitHintMs = 30000;
// The log is kept below this size; the lines before it are in one older file.
constexpr long long kLogCap = 1024LL * 1024;
constexpr wchar_t kLogName[] = L"vyk-server.log";
constexpr wchar_t kOldLogName[] = L"vyk-server.old.log";

std::string LastError(const char* what) {
  const DWORD code = GetLastError();
  std::array<wchar_t, 512> text{};
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                 text.data(), static_cast<DWORD>(text.size()), nullptr);
  std::string message = Narrow(text.data());
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return std::string(what) + ": " + message + " (" + std::to_string(code) + ")";
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "vyk-server: %s\n", message.c_str());
  return 1;
}

std::wstring DataFolder() {
  std::array<wchar_t, MAX_PATH> common{};
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common.data()) !=
      S_OK) {
    return L"C:\\ProgramData\\vyk-server";
  }
  return std::wstring(common.data()) + L"\\vyk-server";
}

std::wstring ProgramPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// The reader library's folder below the working folder, in Windows form.
std::wstring LibraryFolder() {
  std::wstring path = Wide(PlatformLibFile(CurrentPlatform()).value_or("lib/x"));
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path.substr(0, path.rfind(L'\\'));
}

std::wstring InFolder(std::wstring folder, const std::wstring& name) {
  folder += L'\\';
  folder += name;
  return folder;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct ScHandle {
  SC_HANDLE handle;
  explicit ScHandle(SC_HANDLE h) : handle(h) {}
  ~ScHandle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
};

// ---- Running as the service ------------------------------------------------------------------

// The process-wide service state: the Service Control Manager calls back without a context.
struct Running {
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  SERVICE_STATUS status{};
  ServeFunction serve = nullptr;
  int exit_status = 0;
};
Running running;

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as SetServiceStatus takes them
void Report(DWORD state, DWORD wait_hint = 0) {
  SERVICE_STATUS& status = running.status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWaitHint = wait_hint;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  SetServiceStatus(running.status_handle, &status);
}

// Standard output and error into a pipe; a thread of its own appends what comes through to the
// log file, starting afresh (the old file kept as the older one) when it passes the cap.
class ServiceLog {
 public:
  explicit ServiceLog(const std::wstring& folder)
      : path_(folder + L"\\" + kLogName), old_path_(folder + L"\\" + kOldLogName) {
    std::array<int, 2> ends{};
    if (_pipe(ends.data(), 4096, _O_BINARY | _O_NOINHERIT) != 0) {
      Note("vyk-server: no pipe for the log: " + std::string(std::strerror(errno)) + "\n");
      return;
    }
    read_end_ = ends[0];
    write_end_ = ends[1];
    Redirect(write_end_);
    pump_ = std::thread([this] { Pump(); });
  }
  ~ServiceLog() {
    if (!pump_.joinable()) {
      if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
      return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The last write ends closed: the pump reads to the end and stops.
    Redirect(_open("NUL", _O_WRONLY | _O_BINARY));
    _close(write_end_);
    pump_.join();
    _close(read_end_);
  }
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

 private:
  // stdout and stderr both write to descriptor `to`. A process started without a console has
  // neither stream on a descriptor, freopen() does not take such a stream, and _dup2() would
  // duplicate a handle, which wine32 cannot do for a pipe: the streams are pointed at it.
  static void Redirect(int to) {
    for (FILE* stream : {stdout, stderr}) {
      std::fflush(stream);
      stream->_file = to;
      std::clearerr(stream);
    }
  }

  void Pump() {
    std::array<char, 4096> chunk{};
    for (;;) {
      const int count = _read(read_end_, chunk.data(), static_cast<unsigned>(chunk.size()));
      if (count <= 0) break;
      Append(chunk.data(), static_cast<DWORD>(count));
    }
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

  void Note(const std::string& line) { Append(line.data(), static_cast<DWORD>(line.size())); }

  void Append(const char* data, DWORD size) {
    if (file_ == INVALID_HANDLE_VALUE || size_ >= kLogCap) {
      if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
        MoveFileExW(path_.c_str(), old_path_.c_str(), MOVEFILE_REPLACE_EXISTING);
      }
      file_ = CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      LARGE_INTEGER existing{};
      size_ = file_ != INVALID_HANDLE_VALUE && GetFileSizeEx(file_, &existing) != 0
                  ? existing.QuadPart
                  : 0;
      if (size_ >= kLogCap && file_ != INVALID_HANDLE_VALUE) {  // a log left from before
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        Append(data, size);
        return;
      }
    }
    DWORD written = 0;
    if (file_ != INVALID_HANDLE_VALUE) WriteFile(file_, data, size, &written, nullptr);
    size_ += written;
  }

  const std::wstring path_;
  const std::wstring old_path_;
  int read_end_ = -1;
  int write_end_ = -1;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  long long size_ = 0;
  std::thread pump_;
};

// The data folder's rights, replacing ProgramData's (where every user may create files, a DLL or
// a link the service would then meet): administrators and the system everything, the service
// account (LocalService) modify, for the origins file and the log, other users read and execute;
// nothing inherited from ProgramData, and what is made inside inherits these.
// 0x1301bf: read, write, execute and delete ("modify"); 0x1200a9: read and execute.
constexpr wchar_t kDataFolderRights[] =
    L"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;LS)(A;OICI;0x1200a9;;;BU)";

// Makes `folder`, when it is missing, with the data folder's rights.
void MakeDataFolder(const std::wstring& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kDataFolderRights, SDDL_REVISION_1,
                                                           &descriptor, nullptr) == 0) {
    return;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  CreateDirectoryW(folder.c_str(), &attributes);
  LocalFree(descriptor);
}

// Whether `sid` is the user this process runs as: an installer runs as an administrator, so a
// folder it (or the MSI engine on its behalf) made just now is an administrator's.
bool IsThisProcessUser(PSID sid) {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool same =
      size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0 &&
      EqualSid(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, sid) != 0;
  CloseHandle(token);
  return same;
}

// Whose `path` is: nullopt when it is missing or its owner cannot be read, else whether an
// administrator (the Administrators group, or the administrator running the install), the system
// or the service account owns it (and so no standard user can change its rights), with the
// owner's name.
struct Owner {
  bool trusted = false;
  std::string name;
};
std::optional<Owner> OwnerOf(const std::wstring& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  Owner found;
  found.trusted = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != 0 ||
                  IsWellKnownSid(owner, WinLocalSystemSid) != 0 ||
                  IsWellKnownSid(owner, WinLocalServiceSid) != 0 || IsThisProcessUser(owner);
  std::array<wchar_t, 256> name{};
  std::array<wchar_t, 256> domain{};
  DWORD name_size = static_cast<DWORD>(name.size());
  DWORD domain_size = static_cast<DWORD>(domain.size());
  SID_NAME_USE use{};
  if (LookupAccountSidW(nullptr, owner, name.data(), &name_size, domain.data(), &domain_size,
                        &use) != 0) {
    found.name = Narrow(domain.data()) + "\\" + Narrow(name.data());
  } else {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(owner, &text) != 0) {
      found.name = Narrow(text);
      LocalFree(text);
    }
  }
  LocalFree(descriptor);
  return found;
}

// Sets the data folder's rights on `folder`, and Administrators as the owner of it and of each
// folder in `below` (lib\ and the folders under it on the way to the library): an owner may
// always change an object's rights, so a user who owned one could put a DLL there later. Sets the
// last error.
bool GrantDataFolder(const std::wstring& folder, const std::vector<std::wstring>& below) {
  const std::wstring rights = std::wstring(L"O:BA") + kDataFolderRights;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(rights.c_str(), SDDL_REVISION_1,
                                                           &descriptor, nullptr) == 0) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  PSID owner = nullptr;
  DWORD result = GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) != 0 &&
                         GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) != 0
                     ? ERROR_SUCCESS
                     : GetLastError();
  if (result == ERROR_SUCCESS) {
    result = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                       PROTECTED_DACL_SECURITY_INFORMATION,
                                   owner, nullptr, acl, nullptr);
  }
  for (const std::wstring& path : below) {
    if (result != ERROR_SUCCESS) break;
    result = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
  }
  LocalFree(descriptor);
  SetLastError(result);
  return result == ERROR_SUCCESS;
}

DWORD WINAPI Control(DWORD control, DWORD /*type*/, void* /*data*/, void* /*context*/) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING, kStopWaitHintMs);
      // What Ctrl-C does: the service prints its stop texts and returns once the last reply is
      // out.
      std::raise(SIGINT);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD /*argc*/, wchar_t** /*argv*/) {
  running.status_handle = RegisterServiceCtrlHandlerExW(kServiceName, Control, nullptr);
  if (running.status_handle == nullptr) return;
  Report(SERVICE_START_PENDING, kStartWaitHintMs);
  const std::wstring folder = DataFolder();
  // Deleted since the install: made again with the install's rights, not ProgramData's, where
  // every user may create files. (Its owner is the service account, which may not give it away.)
  MakeDataFolder(folder);
  {
    ServiceLog log(folder);
    if (SetCurrentDirectoryW(folder.c_str()) == 0) {
      running.exit_status = Fail(LastError(("cannot start in " + Narrow(folder)).c_str()));
    } else {
      // The Service Control Manager hears that the service runs once it serves.
      running.exit_status = running.serve([] { Report(SERVICE_RUNNING); });
    }
  }
  // A status other than 0 is a failure: the recovery actions restart the service.
  if (running.exit_status != 0) {
    running.status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    running.status.dwServiceSpecificExitCode = static_cast<DWORD>(running.exit_status);
  }
  Report(SERVICE_STOPPED);
}

int RunAsService(ServeFunction serve) {
  running.serve = serve;
  std::array<SERVICE_TABLE_ENTRYW, 2> table{};
  std::wstring name = kServiceName;
  table[0] = {name.data(), ServiceMain};
  if (StartServiceCtrlDispatcherW(table.data()) == 0) {
    return Fail(LastError("--service is for the Service Control Manager"));
  }
  return running.exit_status;
}

// ---- Installing and removing -----------------------------------------------------------------

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return std::nullopt;
  std::string text;
  std::array<char, 4096> chunk{};
  for (std::size_t count = 0; (count = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;) {
    text.append(chunk.data(), count);
  }
  std::fclose(file);
  return text;
}

// `disposition`: CREATE_NEW for a file that must not be there yet, TRUNCATE_EXISTING to replace
// one's bytes. Sets the last error.
bool WriteWholeFile(const std::wstring& path, const std::string& text, DWORD disposition) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
      written == text.size();
  const DWORD error = GetLastError();
  const bool closed = CloseHandle(file) != 0;
  SetLastError(error);
  return whole && closed;
}

// The settings --install-service takes, as constants.xml keys; an empty value (an installer's
// unset property) is none. The port goes into constants.xml whenever it is given; the origin
// settings only into a new one, so that an upgrade keeps what the person decided there.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kSettingOptions{{
    {"--port=", "SERVER_PORT"},
    {"--allowed-origins=", "ALLOWED_ORIGINS"},
    {"--ask-new-origins=", "ASK_NEW_ORIGINS"},
}};

ConfigTable SettingOptions(int argc, char** argv) {
  ConfigTable given;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    for (const auto& [prefix, key] : kSettingOptions) {
      if (option.substr(0, prefix.size()) == prefix && option.size() > prefix.size()) {
        given.insert_or_assign(std::string(key), std::string(option.substr(prefix.size())));
      }
    }
  }
  return given;
}

// What becomes of the data folder's constants.xml.
struct SettingsFile {
  std::wstring path;
  std::string text;
  bool is_new = false;
  bool changed = false;
};

// The data folder's constants.xml to be: for a new one, the program folder's with every given
// setting, checked as the service's start checks it; for one already there, its own text with
// only the port. Decided before anything is registered or written, so that a refused value
// leaves the machine as it was. Throws ConfigError.
SettingsFile PlanSettingsFile(const std::wstring& program_folder, const ConfigTable& given) {
  SettingsFile file;
  file.path = DataFolder() + L"\\constants.xml";
  const std::optional<std::string> existing = ReadWholeFile(file.path);
  if (!existing) {
    const std::wstring shipped_path = InFolder(program_folder, L"constants.xml");
    const std::optional<std::string> shipped = ReadWholeFile(shipped_path);
    if (!shipped) throw ConfigError("cannot read " + Narrow(shipped_path));
    file.text = WithCheckedEntries(*shipped, given);
    file.is_new = file.changed = true;
    return file;
  }
  file.text = *existing;
  const std::string* port = FindConfig(given, "SERVER_PORT");
  if (port != nullptr) {
    ServerPort(ConfigTable{{"SERVER_PORT", *port}});  // throws for no port number
    file.text = WithConfigEntry(file.text, "SERVER_PORT", *port);
    file.changed = true;
  }
  if (given.size() > (port != nullptr ? 1U : 0U)) {
    std::printf("%s is kept: ALLOWED_ORIGINS and ASK_NEW_ORIGINS go only into a new one.\n",
                Narrow(file.path).c_str());
  }
  return file;
}

// The data folder with what the service reads there: constants.xml as planned, and the library
// folder's note from the program's folder. What is there already stays.
int PrepareDataFolder(const std::wstring& program_folder, const SettingsFile& settings) {
  const std::wstring folder = DataFolder();
  const std::wstring library = LibraryFolder();
  // The folders on the way to the library: lib, lib\windows, lib\windows\x86.
  std::vector<std::wstring> below;
  for (std::size_t at = 0; at != std::wstring::npos;) {
    at = library.find(L'\\', at + 1);
    below.push_back(folder + L"\\" + library.substr(0, at));
  }
  // A folder that a user made before the install is that user's: they could change its rights
  // and replace the library the service loads, or its settings. Not installed over.
  std::vector<std::wstring> all = below;
  all.insert(all.begin(), folder);
  for (const std::wstring& path : all) {
    const std::optional<Owner> owner = OwnerOf(path);
    if (owner && !owner->trusted) {
      return Fail(Narrow(path) + " belongs to " + owner->name +
                  ", not to the administrators: that user could replace the reader library the "
                  "service loads, or its settings. Remove the folder (or have an administrator "
                  "take it over, with what is in it checked), then install again.");
    }
  }
  CreateDirectoryW(folder.c_str(), nullptr);
  for (const std::wstring& path : below) CreateDirectoryW(path.c_str(), nullptr);
  const std::wstring note = library + L"\\README.txt";
  const std::wstring note_from = InFolder(program_folder, note);
  if (Exists(note_from)) CopyFileW(note_from.c_str(), InFolder(folder, note).c_str(), TRUE);
  if (!GrantDataFolder(folder, below)) {
    std::fprintf(stderr, "vyk-server: warning: %s\n",
                 LastError("the data folder's owner and rights are not set").c_str());
  }
  if (settings.changed && !WriteWholeFile(settings.path, settings.text,
                                          settings.is_new ? CREATE_NEW : TRUNCATE_EXISTING)) {
    return Fail(LastError(("cannot write " + Narrow(settings.path)).c_str()));
  }
  std::printf("Settings: %s%s; log: %s\\%s\n", Narrow(settings.path).c_str(),
              settings.is_new ? " (new)" : "", Narrow(folder).c_str(), Narrow(kLogName).c_str());
  return 0;
}

int InstallService(int argc, char** argv) {
  const std::wstring program = ProgramPath();
  const std::wstring program_folder = program.substr(0, program.rfind(L'\\'));
  SettingsFile settings;
  try {
    settings = PlanSettingsFile(program_folder, SettingOptions(argc, argv));
  } catch (const ConfigError& e) {
    return Fail(std::string(e.what()) + "; nothing installed");
  }
  const std::wstring command = L"\"" + program + L"\" --service";
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (manager.handle == nullptr) {
    return Fail(LastError("cannot reach the Service Control Manager (run as administrator)"));
  }
  ScHandle service(CreateServiceW(manager.handle, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                  kAccount, L""));
  if (service.handle == nullptr && GetLastError() == ERROR_SERVICE_EXISTS) {
    // Installed before (an upgrade, or from another folder): this program's settings win.
    service.handle = OpenServiceW(manager.handle, kServiceName, SERVICE_ALL_ACCESS);
    if (service.handle != nullptr &&
        ChangeServiceConfigW(service.handle, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                             SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                             kAccount, L"", kDisplayName) == 0) {
      return Fail(LastError("cannot change the service"));
    }
  }
  if (service.handle == nullptr) return Fail(LastError("cannot register the service"));
  std::wstring description = kDescription;
  SERVICE_DESCRIPTIONW describe{description.data()};
  ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_DESCRIPTION, &describe);
  std::array<SC_ACTION, 3> actions{{{SC_ACTION_RESTART, kRestartDelayMs},
                                    {SC_ACTION_RESTART, kRestartDelayMs},
                                    {SC_ACTION_NONE, 0}}};
  SERVICE_FAILURE_ACTIONSW failure{kFailureResetSeconds, nullptr, nullptr, actions.size(),
                                   actions.data()};
  if (ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) == 0) {
    return Fail(LastError("cannot set the service's recovery"));
  }
  // An exit with a status other than 0 counts as a failure too, not only a crash.
  SERVICE_FAILURE_ACTIONS_FLAG on_exit{TRUE};
  ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_exit);
  if (const int status = PrepareDataFolder(program_folder, settings); status != 0) return status;
  SERVICE_STATUS status{};
  if (QueryServiceStatus(service.handle, &status) != 0 &&
      status.dwCurrentState == SERVICE_STOPPED && StartServiceW(service.handle, 0, nullptr) == 0) {
    return Fail(LastError("registered, but cannot start the service"));
  }
  std::printf("vyk-server is installed as a service and started (automatic start).\n");
  return 0;
}

int RemoveService() {
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.handle == nullptr) {
    return Fail(LastError("cannot reach the Service Control Manager (run as administrator)"));
  }
  const ScHandle service(
      OpenServiceW(manager.handle, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (service.handle == nullptr) {
    if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
      return Fail(LastError("cannot open the service"));
    }
    std::printf("vyk-server was not installed as a service.\n");
    return 0;
  }
  SERVICE_STATUS status{};
  ControlService(service.handle, SERVICE_CONTROL_STOP, &status);
  for (int tries = 0; tries < 600; ++tries) {
    if (QueryServiceStatus(service.handle, &status) == 0 ||
        status.dwCurrentState == SERVICE_STOPPED) {
      break;
    }
    Sleep(100);
  }
  if (DeleteService(service.handle) == 0 && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    return Fail(LastError("cannot remove the service"));
  }
  std::printf("vyk-server is no longer a service. Its settings and log stay in %s.\n",
              Narrow(DataFolder()).c_str());
  return 0;
}

}  // namespace

std::optional<int> AnswerServiceOption(int argc, char** argv, ServeFunction serve) {
  const std::string_view option = argv[1];
  if (option == "--service") return RunAsService(serve);
  if (option == "--install-service") return InstallService(argc, argv);
  if (option == "--remove-service") return RemoveService();
  return std::nullopt;
}

const char* ServiceOptionsUsage() {
  return " | --install-service [--port=N] [--allowed-origins=LIST] [--ask-new-origins=yes|no]"
         " | --remove-service";
}

}  // namespace vyk
