// Linux and macOS: the host is spawned with one end of a socket pair as its descriptor 3, which
// it reads its calls from and writes its answers to.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "reader/host_process.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace vyk {
namespace {

constexpr int kChildChannel = 3;

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;  // a gone peer is an error, not a SIGPIPE
#else
constexpr int kSendFlags = 0;  // macOS: SO_NOSIGPIPE on the socket instead
#endif

void NoSigpipe([[maybe_unused]] int fd) {
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

bool SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads what is there into `into`: false at the end or on an error.
bool ReadSome(int fd, std::vector<std::uint8_t>& into) {
  std::uint8_t chunk[512];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into.insert(into.end(), chunk, chunk + n);
    return true;
  }
}

// A started host: its process and our end of its socket pair.
struct Spawned {
  pid_t pid;
  int fd;
};

class PosixHost final : public HostProcess {
 public:
  explicit PosixHost(Spawned spawned) : pid_(spawned.pid), fd_(spawned.fd) {}
  ~PosixHost() override {
    close(fd_);
    if (!reaped_) {
      kill(pid_, SIGKILL);
      static_cast<void>(WaitExit());
    }
  }
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;

  bool Write(const std::vector<std::uint8_t>& bytes) override { return SendAll(fd_, bytes); }

  ReadResult Read(std::vector<std::uint8_t>& into, Clock::time_point deadline) override {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd wanted{fd_, POLLIN, 0};
      const int ready = poll(&wanted, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return ReadResult::kTimedOut;
      return ready > 0 && ReadSome(fd_, into) ? ReadResult::kData : ReadResult::kEnded;
    }
  }

  // The pid stays the host's until WaitExit reaps it, so this never hits another process.
  void Kill() override { kill(pid_, SIGKILL); }

  std::string WaitExit() override {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return "an end that could not be told";
    }
    reaped_ = true;
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
      const int signal = WTERMSIG(status);
      const char* name = strsignal(signal);
      return "signal " + std::to_string(signal) +
             (name != nullptr ? std::string(" (") + name + ")" : "");
    }
    return "status " + std::to_string(status);
  }

 private:
  pid_t pid_;
  int fd_;
  bool reaped_ = false;
};

// `fd` moved above the descriptors posix_spawn's file actions touch, and closed on exec.
int Aside(int fd) {
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  if (moved < 0)
    throw std::runtime_error(std::string("cannot start the reader host: ") + std::strerror(errno));
  return moved;
}

}  // namespace

std::unique_ptr<HostProcess> StartHost(const std::string& program, const std::string& library) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
    throw std::runtime_error(std::string("cannot start the reader host: ") + std::strerror(errno));
  }
  const int ours = Aside(ends[0]);
  const int theirs = Aside(ends[1]);
  NoSigpipe(ours);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, kChildChannel);
  // Nothing else of the service reaches the host: a client's connection held there would not
  // close when the service closes it (the sockets are not made close-on-exec).
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
  posix_spawn_file_actions_addclosefrom_np(&actions, kChildChannel + 1);
#endif
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT);
#endif
  const std::string channel = std::to_string(kChildChannel);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(channel.c_str()),
                          const_cast<char*>(channel.c_str()), const_cast<char*>(library.c_str()),
                          nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(theirs);
  if (error != 0) {
    close(ours);
    throw std::runtime_error("cannot start the reader host " + program + ": " +
                             std::strerror(error));
  }
  return std::make_unique<PosixHost>(Spawned{pid, ours});
}

namespace {

// The folder of the running program, ending in a separator; empty when it cannot be told.
std::string ProgramFolder() {
  std::string path;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  path.resize(size);
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
  path.resize(std::strlen(path.c_str()));
#else
  path.resize(4096);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
#endif
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

std::string HostProgramFor(const std::string& /*library*/) {
  return ProgramFolder() + "vyk-reader-host";
}

HostChannel::HostChannel(const char* in, const char* out)
    : in_(std::strtol(in, nullptr, 10)), out_(std::strtol(out, nullptr, 10)) {
  NoSigpipe(static_cast<int>(out_));
}

bool HostChannel::Read(std::vector<std::uint8_t>& into) {
  return ReadSome(static_cast<int>(in_), into);
}

bool HostChannel::Write(const std::vector<std::uint8_t>& bytes) {
  return SendAll(static_cast<int>(out_), bytes);
}

void PrepareHostProcess() {
  signal(SIGINT, SIG_IGN);
#if defined(__linux__)
  // A service killed outright takes its host along, even one stuck in the library.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
}

}  // namespace vyk
