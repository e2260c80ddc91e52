// Serving one request's bytes through an Exchange as the serving loop does, without a socket:
// the request fuzzer and the in-process exchange test drive the request path with it.
#ifndef VYK_TESTS_SUPPORT_SERVE_EXCHANGE_H_
#define VYK_TESTS_SUPPORT_SERVE_EXCHANGE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "service/http/serving_context.h"
#include "service/http/step.h"

namespace vyk::test {

struct Exchanged {
  Step last = Step::kRead;  // the step the serving loop stopped at
  bool receiving = false;   // the exchange still waited for its request then (never should)
  std::string reply;        // after kSend or kStream
  std::size_t arrived = 0;  // bytes of the input handed to the exchange
};

// The client's bytes arrive as the socket hands them over: at most what a read asks for, and
// never across `split`, as if the rest came later; the end of `input` is the client's close.
Exchanged ServeExchange(std::string_view input, std::size_t split, ServingContext& context,
                        std::string client = "127.0.0.1");

}  // namespace vyk::test

#endif  // VYK_TESTS_SUPPORT_SERVE_EXCHANGE_H_
