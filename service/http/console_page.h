// The reader console page and the files it loads, built into the program (from examples/web and
// the JavaScript client, by service/http/CMakeLists.txt) so that it needs no files beside it.
#ifndef VYK_SERVICE_HTTP_CONSOLE_PAGE_H_
#define VYK_SERVICE_HTTP_CONSOLE_PAGE_H_

#include <string_view>

namespace vyk {

struct ConsolePageFile {
  std::string_view bytes;
  std::string_view content_type;
};

// The file served at `path` ("/console", "/console.js"...); empty bytes when there is none.
ConsolePageFile FindConsolePageFile(std::string_view path);

}  // namespace vyk

#endif  // VYK_SERVICE_HTTP_CONSOLE_PAGE_H_
