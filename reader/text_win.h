// Windows: text between the UTF-8 the rest of the program speaks and the UTF-16 of the system's
// wide functions.
#ifndef VYK_READER_WIN_TEXT_H_
#define VYK_READER_WIN_TEXT_H_

#include <string>
#include <string_view>

namespace vyk {

std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace vyk

#endif  // VYK_READER_WIN_TEXT_H_
