// The cost of the reader host's boundary on its own: GET_CARD_ID_EX's library call made COUNT
// times through the host on the simulator, against the same start with no calls, so that what is
// left is the calls'. Prints the wall time and the CPU time of a call, this side's and the
// host's (the host's is counted once it has ended and been waited for).
//   host_round_trip HOST LIBRARY COUNT
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader/host_calls.h"
#include "tolvane/status.h"

namespace {

struct Cost {
  double wall_us = 0;
  double own_cpu_us = 0;
  double host_cpu_us = 0;
};

double CpuUs(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// A host started, the port opened, `count` calls, the host ended.
Cost Run(const std::string& host, const std::string& library, long count) {
  const double own = CpuUs(RUSAGE_SELF);
  const double children = CpuUs(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  {
    vyk::HostCalls calls({host, library}, [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
    });
    calls.Start();
    vyk::LibraryCall call;
    call.function = tolvane::Function::kOpen;
    if (calls.Call(call).status != tolvane::ZQ_OK) std::exit(1);
    call.function = tolvane::Function::kCardId;
    for (long i = 0; i < count; ++i) {
      if (calls.Call(call).status != tolvane::ZQ_OK) std::exit(1);
    }
  }
  const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - start;
  return {wall.count(), CpuUs(RUSAGE_SELF) - own, CpuUs(RUSAGE_CHILDREN) - children};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: host_round_trip HOST LIBRARY COUNT\n");
    return 2;
  }
  const long count = std::strtol(argv[3], nullptr, 10);
  if (count <= 0) return 2;
  static_cast<void>(Run(argv[1], argv[2], count / 10));  // warm the file caches
  const Cost none = Run(argv[1], argv[2], 0);
  const Cost all = Run(argv[1], argv[2], count);
  const double n = static_cast<double>(count);
  const double own = (all.own_cpu_us - none.own_cpu_us) / n;
  const double host = (all.host_cpu_us - none.host_cpu_us) / n;
  std::printf("%.1f %.1f %.1f\n", (all.wall_us - none.wall_us) / n, own, host);
  return 0;
}
