// vyk-vcard: puts one virtual card into vpcd's virtual reader until standard input ends or the
// program is interrupted. Usage: vyk-vcard KIND [UID-HEX] [--port N] [--delay MS]
// (KIND: classic1k, classic4k, ntag213, ntag215, ntag216, ul11, ul21; MS: the wait before each
// answer, 10 by default, as through a USB reader).
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "bytes.h"
#include "card_kind.h"
#include "vcard/vpcd_link.h"

int main(int argc, char** argv) {
  std::string kind_name;
  std::string uid_text;
  uint16_t port = vcard::kVpcdPort;
  std::chrono::milliseconds delay = vcard::kExchangeDelay;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else if (arg == "--delay" && i + 1 < argc) {
      delay = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (kind_name.empty()) {
      kind_name = arg;
    } else {
      uid_text = arg;
    }
  }
  const std::optional<sim::CardKind> kind = sim::KindFromName(kind_name);
  if (!kind) {
    std::cerr << "usage: vyk-vcard KIND [UID-HEX] [--port N] [--delay MS]\n";
    return 2;
  }
  const std::optional<std::vector<uint8_t>> uid =
      uid_text.empty() ? sim::DefaultUid(kind_name, *kind) : sim::ParseHex(uid_text);
  if (!uid || !sim::UidLengthFits(*kind, uid->size())) {
    std::cerr << "vyk-vcard: the UID does not fit a " << kind_name << "\n";
    return 2;
  }
  try {
    vcard::VirtualCard card({*kind, *uid, sim::InfoOf(*kind).sak});
    vcard::InsertedCard inserted(card, port, delay);
    std::cout << "Card " << kind_name << " " << sim::ToHex(*uid)
              << " in the virtual reader; end standard input to take it out." << std::endl;
    // SIGINT and SIGTERM interrupt the read below (no SA_RESTART), as the end of input does.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::string line;
    while (inserted.connected() && std::getline(std::cin, line)) {
    }
  } catch (const std::exception& error) {
    std::cerr << "vyk-vcard: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
