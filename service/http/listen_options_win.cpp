#include <winsock2.h>

#include <boost/asio/detail/socket_option.hpp>

#include "service/http/listen_options.h"

namespace vyk {

// Windows binds a port in TIME_WAIT again by itself, and its SO_REUSEADDR would let another
// process bind our port too: the port is ours alone instead.
void PrepareToListen(boost::asio::ip::tcp::acceptor& acceptor) {
  using ExclusiveAddressUse =
      boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(ExclusiveAddressUse(true));
}

}  // namespace vyk
