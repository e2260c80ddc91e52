#include "service/http/listen_options.h"

namespace vyk {

// SO_REUSEADDR here only lets a port in TIME_WAIT be bound again; it never lets a second socket
// listen on a port in use.
void PrepareToListen(boost::asio::ip::tcp::acceptor& acceptor) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
}

}  // namespace vyk
