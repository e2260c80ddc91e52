#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "reader/reader_library.h"

namespace vyk::test {
namespace fs = std::filesystem;

namespace {

// A variable set to nothing counts as unset.
std::string Env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Lets VYK_E2E_SERVER hold a command with arguments, such as a wrapper before the server. Quotes
// have no meaning here, so no single word can contain a space.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// `from` must not be empty: it would match at every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Steps over the inserted text, so a replacement that contains `from` is not replaced again.
    at += to.size();
  }
  return text;
}

// A Windows build writes its console in text mode, "\r\n" at each line end; with
// VYK_E2E_CONSOLE_CRLF=1 those read back as "\n", so the same expectations hold.
std::string ConsoleText(std::string text) {
  return Env("VYK_E2E_CONSOLE_CRLF", "") == "1" ? Replace(std::move(text), "\r\n", "\n") : text;
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    // The inner scope closes the stream, which flushes it, before the rename. A running server
    // therefore finds either the old file or the complete new one.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(temporary, path);
}

// Binding to port 0 makes the kernel choose, and getsockname reads the choice back. The port is
// released again on return, so another process may take it before the server does; Start allows
// for that.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the port first, as in every connect
int Connect(int port, int receive_buffer) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectLoopback(const std::string& address, int port) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    if ((ntohl(v4.sin_addr.s_addr) >> 24) != 127) return -1;
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
  } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return -1;
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
  } else {
    return -1;
  }
  // Only the IPv4 branch sets this family; `v4` otherwise keeps its zero.
  const bool is_v4 = v4.sin_family == AF_INET;
  const int fd = socket(is_v4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int connected = is_v4 ? connect(fd, reinterpret_cast<sockaddr*>(&v4), sizeof v4)
                              : connect(fd, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
  if (connected != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A failed connection comes back as text, so it shows in the caller's comparison.
std::string ExchangeAt(const std::string& address, int port, const std::string& request) {
  const int fd = ConnectLoopback(address, port);
  if (fd < 0) return "<connect failed>";
  for (std::size_t sent = 0; sent < request.size();) {
    // Without MSG_NOSIGNAL, a server that closes early would end the test process with SIGPIPE.
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // Goes on to read: the server may have answered before taking the whole request.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply = ReadAll(fd);
  close(fd);
  return reply;
}

// Collects until the peer closes, an error occurs or the limit runs out, and returns what has
// arrived by then. The limit covers the whole reply, not each chunk.
std::string ReadAll(int fd, std::chrono::milliseconds limit) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout from poll, which would take it as waiting forever.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  return received;
}

std::string HeadOf(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  // The 4 keeps the blank line with the head, so HeadOf and BodyOf together give back the whole
  // reply.
  return end == std::string::npos ? reply : reply.substr(0, end + 4);
}

std::string BodyOf(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& boundary) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

ServerProcess::ServerProcess(ServerOptions options) : options_(std::move(options)) {
  char pattern[] = "/tmp/vyk-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  port_ = FreePort();
  WriteConstants();
  if (options_.install_library) {
    const std::string lib = Env("VYK_E2E_LIB_PATH", *PlatformLibFile(CurrentPlatform()));
    const fs::path target = fs::path(dir_) / fs::path(lib).lexically_normal();
    fs::create_directories(target.parent_path());
    fs::copy_file(Env("VYK_E2E_SIM", VYK_SIM_PATH), target);
  }
  if (!options_.scenario.empty()) WriteFile(dir_ + "/scenario.txt", options_.scenario);
}

ServerProcess::~ServerProcess() {
  // A child that was already reaped must not be signalled, since its pid may belong to another
  // process by now.
  if (pid_ > 0 && exit_status_ == -2) {
    kill(pid_, SIGKILL);
    // Reaps the child, so no zombie stays behind and it can no longer write into the directory
    // being removed.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

bool ServerProcess::Start() {
  // The free port was free when chosen; a test running beside this one may have taken it since.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Launch()) return true;
    // A new port helps only if the constants take it from {PORT}; with a fixed port, or after
    // another failure, trying again would change nothing.
    const bool port_taken = options_.constants.find("{PORT}") != std::string::npos &&
                            Stderr().find("Address already in use") != std::string::npos;
    if (!port_taken) return false;
    // Otherwise Running would go on reporting the first child's exit and never look at the new
    // one.
    exit_status_ = -2;
    port_ = FreePort();
    WriteConstants();
  }
  return false;
}

void ServerProcess::WriteConstants() const {
  WriteFile(dir_ + "/constants.xml", Replace(options_.constants, "{PORT}", std::to_string(port_)));
}

bool ServerProcess::Launch() {
  const std::vector<std::string> command = Words(Env("VYK_E2E_SERVER", VYK_SERVER_PATH));
  pid_ = fork();
  if (pid_ == 0) {
    // Comes before the opens below, whose names are relative. 126 and 127 follow the shell's codes
    // for a command that cannot run or is not found.
    if (chdir(dir_.c_str()) != 0) _exit(126);
    const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    const int null = open("/dev/null", O_RDONLY);
    // Input from /dev/null keeps the server from reading the test's terminal.
    dup2(null, 0);
    if (!options_.scenario.empty()) setenv("VYK_SIM_SCENARIO", (dir_ + "/scenario.txt").c_str(), 1);
    setenv("VYK_SIM_LOG", (dir_ + "/sim.log").c_str(), 1);
    setenv("VYK_SIM_FIELD", (dir_ + "/field.txt").c_str(), 1);
    // A value inherited from the caller's environment would otherwise reach the simulator.
    unsetenv("VYK_SIM_STATE");
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // Returns only on failure. _exit then skips the exit handlers and stream buffers copied from
    // the test process.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Stdout().find("SERVER START") != std::string::npos) return true;
    // An early exit ends the wait at once, without sitting out the 60 seconds.
    if (!Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool ServerProcess::Running() {
  if (exit_status_ != -2) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
    return false;
  }
  return true;
}

int ServerProcess::WaitExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // -1 covers two outcomes: still running at the limit, or ended by a signal.
  return Running() ? -1 : exit_status_;
}

int ServerProcess::Interrupt() {
  kill(pid_, SIGINT);
  return WaitExit();
}

std::string ServerProcess::Stdout() const { return ConsoleText(ReadFile(dir_ + "/stdout.txt")); }

std::string ServerProcess::Stderr() const { return ConsoleText(ReadFile(dir_ + "/stderr.txt")); }

// Polls because the server writes its messages at its own pace. After the limit it returns the
// text as it is, and the caller's expectations show what is absent.
std::string ServerProcess::StderrWith(const std::vector<std::string>& texts,
                                      std::chrono::milliseconds limit) const {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::string text = Stderr();
    bool all = true;
    for (const std::string& wanted : texts) all = all && text.find(wanted) != std::string::npos;
    if (all || std::chrono::steady_clock::now() > give_up) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::pair<long long, std::string>> ServerProcess::TimedSimLog() const {
  std::istringstream in(ReadFile(dir_ + "/sim.log"));
  std::vector<std::pair<long long, std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    // The number before the first space is the time: "12 open a" becomes 12 and "open a". Lines
    // without a space are skipped.
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    lines.emplace_back(std::atoll(line.substr(0, space).c_str()), line.substr(space + 1));
  }
  return lines;
}

std::vector<std::string> ServerProcess::SimLog() const {
  std::vector<std::string> lines;
  for (auto& [time, line] : TimedSimLog()) lines.push_back(line);
  return lines;
}

void ServerProcess::ClearSimLog() const { WriteFile(dir_ + "/sim.log", ""); }

void ServerProcess::SetScenario(const std::string& text) const {
  WriteFile(dir_ + "/scenario.txt", text);
}

void ServerProcess::SetField(const std::string& card) const {
  WriteFile(dir_ + "/field.txt", card + "\n");
}

std::string Outcome(const std::string& reply) {
  const std::string body = BodyOf(reply);
  const auto field = [&body](const std::string& name) {
    const std::size_t start = body.find("\"" + name + "\":\"");
    if (start == std::string::npos) return std::string("<none>");
    // The 4 counts the two quotes around the name, the colon and the value's opening quote.
    const std::size_t from = start + name.size() + 4;
    return body.substr(from, body.find('"', from) - from);
  };
  const std::string data = field("data");
  return field("zqMsg") + (data.empty() ? "" : " " + data);
}

// Starts with "&", so it can be appended to a form that already has a field.
std::string Key(int k1, int k2, int k3, int k4, int k5, int k6) {
  return "&key1=" + std::to_string(k1) + "&key2=" + std::to_string(k2) +
         "&key3=" + std::to_string(k3) + "&key4=" + std::to_string(k4) +
         "&key5=" + std::to_string(k5) + "&key6=" + std::to_string(k6);
}

std::string ServerProcess::Exchange(const std::string& request) const {
  return ExchangeAt("127.0.0.1", port_, request);
}

// The body goes out as given, so callers encode special characters themselves.
std::string ServerProcess::PostForm(const std::string& body) const {
  return Exchange(
      "POST / HTTP/1.1\r\nHost: localhost\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string ServerProcess::PostMultipart(
    const std::vector<std::pair<std::string, std::string>>& fields) const {
  // Must not occur inside a field's value, where it would end that part early.
  const std::string boundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
  const std::string body = MultipartBody(fields, boundary);
  return Exchange(
      "POST /reader HTTP/1.1\r\nHost: localhost\r\n"
      "Content-Type: multipart/form-data; boundary=" +
      boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

}  // namespace vyk::test
