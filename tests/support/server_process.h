// A real vyk-server process for end-to-end tests: its own temporary folder with constants.xml,
// the simulator as the reader library under lib/, a scenario for the simulator, and the
// process's console captured in files.
//
// The environment can point the tests at another build (a cross-compiled binary run under an
// emulator, say): VYK_E2E_SERVER is the command line that starts the server (words separated by
// blanks), VYK_E2E_SIM the simulator library file, VYK_E2E_LIB_PATH where the server looks for it,
// VYK_E2E_CONSOLE_CRLF=1 reads a Windows build's "\r\n" console line ends as "\n".
#ifndef VYK_TESTS_SUPPORT_SERVER_PROCESS_H_
#define VYK_TESTS_SUPPORT_SERVER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vyk::test {

struct ServerOptions {
  // constants.xml; "{PORT}" is replaced by a free port chosen for the test.
  std::string constants =
      "<constants>\n"
      "  <entry key=\"SERVER_PORT\">{PORT}</entry>\n"
      "  <entry key=\"RESPONSE_TYPE\">JSON</entry>\n"
      "  <entry key=\"BLOCK_ADDRESS\">4</entry>\n"
      "</constants>\n";
  // The simulator's scenario; empty means its built-in default.
  std::string scenario = "reader open\ncard tag ntag213 uid=04A10BFF112233\nfield tag\n";
  bool install_library = true;
};

// The service's exit status for unusable settings (constants.xml, the origins file).
inline constexpr int kExitBadSettings = 78;

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the server and waits for "SERVER START"; false when it exited instead.
  bool Start();
  // Sends SIGINT and waits for the exit; returns what WaitExit returns.
  int Interrupt();
  // Waits for the process to end by itself; returns the exit status, -1 on a time-out, or
  // -100 - N when signal N ended it (-111: a crash), so that a failing test says which.
  // The limit only bounds a hang: an emulated server on a busy machine may take many seconds.
  int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(60));
  bool Running();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }

  std::string Stdout() const;
  std::string Stderr() const;
  // Standard error once it holds all of `texts`, or as it stands after `limit`: a running service
  // holds its standard error lines back for up to a tenth of a second.
  std::string StderrWith(const std::vector<std::string>& texts,
                         std::chrono::milliseconds limit = std::chrono::seconds(3)) const;
  // The simulator's call log, one call per line, without the time stamps.
  std::vector<std::string> SimLog() const;
  // The log lines with their time stamps in microseconds.
  std::vector<std::pair<long long, std::string>> TimedSimLog() const;
  void ClearSimLog() const;
  // Replaces the scenario atomically; the simulator picks it up at its next call.
  void SetScenario(const std::string& text) const;
  void SetField(const std::string& card) const;

  // Sends `request` whole and returns everything received until the server closes.
  std::string Exchange(const std::string& request) const;
  // A URL-encoded POST of `body`.
  std::string PostForm(const std::string& body) const;
  // A multipart POST of the fields, shaped as a browser sends it.
  std::string PostMultipart(const std::vector<std::pair<std::string, std::string>>& fields) const;

 private:
  bool Launch();
  void WriteConstants() const;

  ServerOptions options_;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  int exit_status_ = -2;
};

// A free TCP port on the loopback interface, at the time of the call.
int FreePort();
// Connects to 127.0.0.1:port; -1 on failure. The caller closes it. A `receive_buffer` other than 0
// shrinks the socket's receive buffer before connecting, so that the window is small from the
// first byte.
int Connect(int port, int receive_buffer = 0);
// Connects to a loopback address (127.0.0.0/8 or ::1, as text) and port; -1 on failure or for
// any other address: tests never reach beyond this machine's loopback.
int ConnectLoopback(const std::string& address, int port);
// Sends `request` whole on a connection to ConnectLoopback(address, port) and returns everything
// received until the server closes; "<connect failed>" when it cannot connect.
std::string ExchangeAt(const std::string& address, int port, const std::string& request);
// Reads until the peer closes or `limit` passes.
std::string ReadAll(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10));
// The part of a reply after its header.
std::string BodyOf(const std::string& reply);
// The header of a reply (up to and including the blank line).
std::string HeadOf(const std::string& reply);
// "zqMsg" and "data" of a JSON reply, as "NAME data" ("NAME" alone when data is empty).
std::string Outcome(const std::string& reply);
// The six key fields of a form, "&key1=..&key6=..".
std::string Key(int k1, int k2, int k3, int k4, int k5, int k6);
std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& boundary);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace vyk::test

#endif  // VYK_TESTS_SUPPORT_SERVER_PROCESS_H_
