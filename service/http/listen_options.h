// The one socket option that differs by platform: how a listening socket shares its port.
// listen_options_posix.cpp (Linux, macOS), listen_options_win.cpp.
#ifndef VYK_SERVICE_HTTP_LISTEN_OPTIONS_H_
#define VYK_SERVICE_HTTP_LISTEN_OPTIONS_H_

#include <boost/asio/ip/tcp.hpp>

namespace vyk {

// Before bind: a restart may take the port while the last run's connections linger, and no
// other process may take it beside us.
void PrepareToListen(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_LISTEN_OPTIONS_H_
