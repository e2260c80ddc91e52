// vyk-pcsc-readers: lists the PC/SC readers and says which one the library would open, with
// VYK_PCSC_READER as the library reads it. Exit status 1 when it would open none.
#include <cstdlib>
#include <iostream>
#include <string>

#include "pcsc_reader.h"
#include "scard_transport.h"

int main() {
  pcsc::ScardTransport transport;
  const pcsc::ScardCode code = transport.Establish();
  if (code != pcsc::kScardSuccess) {
    std::cout << "PC/SC: " << pcsc::ScardSentence(code) << "\n";
    return 1;
  }
  std::vector<std::string> readers;
  transport.ListReaders(readers);
  for (const std::string& reader : readers) std::cout << "PC/SC reader: " << reader << "\n";
  const char* wanted = std::getenv("VYK_PCSC_READER");
  const std::string filter = wanted == nullptr ? std::string() : std::string(wanted);
  const std::optional<std::string> chosen = pcsc::ChooseReader(readers, filter);
  if (!chosen) {
    std::cout << "PC/SC: no reader"
              << (filter.empty() ? "" : " whose name contains '" + filter + "'") << " to open\n";
    return 1;
  }
  std::cout << "The PC/SC reader library opens: " << *chosen << "\n";
  return 0;
}
