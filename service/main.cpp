// vyk-server: a local HTTP service that puts the card reader at the disposal of web pages.
// No arguments; everything comes from constants.xml in the working directory.
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>

#include "reader/reader_library.h"
#include "reader/vyk_reader.h"
#include "service/config.h"
#include "service/console.h"
#include "service/http_date.h"
#include "service/service.h"

int main() {
  std::atomic<bool> my_shut_event{false};
  try {
    const vyk::ConfigTable config = vyk::ReadXML();
    const std::unique_ptr<vyk::ReaderLibrary> dll = vyk::GetPlatformLib();
    vyk::VykReader vykReader(dll.get());
    vyk::StdConsole console;
    vyk::HttpDate date;
    vyk::ServiceContext context{config, vykReader, console, date};
    vyk::init_HTTP_server(config, context, my_shut_event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vyk-server: cannot start: %s\n", e.what());
    return 1;
  }
  return 0;
}
