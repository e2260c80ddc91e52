// vyk-pcsc-bench: one PC/SC reader library (the file given) against pcscd with vpcd's virtual
// reader and our virtual card, as the service uses it: a full NTAG216 NDEF read, an NTAG213 NDEF
// write, a MIFARE Classic 1K NDEF read, and card detection by polling GetCardIdEx every 50 ms.
// For each: the card exchanges (the virtual card's count), the SCardConnect calls the library
// made (counted here: a connection to a card already powered never reaches the card) and the
// milliseconds, at the virtual card's 10 ms an exchange. bench/pcsc.sh runs it for the library
// before and after. Usage: vyk-pcsc-bench LIBRARY [REPETITIONS]
#include <PCSC/winscard.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ndef_layout.h"
#include "service/ndef/ndef_card.h"
#include "vcard/vpcd_link.h"
#include "vpcd_rig.h"

namespace {

std::atomic<int> connects{0};

}  // namespace

// Every SCardConnect of the process, the loaded library's too, comes here first.
extern "C" LONG SCardConnect(SCARDCONTEXT context, LPCSTR reader, DWORD share, DWORD protocols,
                             LPSCARDHANDLE card, LPDWORD protocol) {
  using Fn = LONG (*)(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE, LPDWORD);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "SCardConnect"));
  ++connects;
  return real(context, reader, share, protocols, card, protocol);
}

namespace {

using Clock = std::chrono::steady_clock;

struct Library {
  explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) throw std::runtime_error(dlerror());
  }
  template <typename Fn>
  Fn Get(const char* name) const {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("no export ") + name);
    return reinterpret_cast<Fn>(symbol);
  }
  void* handle;
};

using OpenFn = int32_t (*)();
using CardIdFn = int32_t (*)(uint8_t*, uint8_t*, uint8_t*);
using TypeFn = int32_t (*)(uint8_t*);
using ReadFn = int32_t (*)(uint8_t*, int32_t, int32_t, const uint8_t*);
using WriteFn = int32_t (*)(const uint8_t*, int32_t, int32_t, const uint8_t*);

// The NDEF mappings over the library's block functions, as the service calls them.
class LibraryBlocks final : public vyk::ndef::BlockAccess {
 public:
  explicit LibraryBlocks(const Library& library)
      : read_(library.Get<ReadFn>("BlockRead_PK")), write_(library.Get<WriteFn>("BlockWrite_PK")) {}
  vyk::ndef::Status Read(int32_t address, int32_t auth_mode, const vyk::ndef::Key& key,
                         vyk::ndef::Block& out) override {
    return static_cast<vyk::ndef::Status>(read_(out.data(), address, auth_mode, key.data()));
  }
  vyk::ndef::Status Write(int32_t address, int32_t auth_mode, const vyk::ndef::Key& key,
                          const vyk::ndef::Block& data) override {
    return static_cast<vyk::ndef::Status>(write_(data.data(), address, auth_mode, key.data()));
  }

 private:
  ReadFn read_;
  WriteFn write_;
};

// A text record whose message is `size` bytes (a short record below 260).
std::vector<uint8_t> Message(std::size_t size) {
  const bool is_short = size < 260;
  const std::size_t payload = size - (is_short ? 4 : 7);
  std::vector<uint8_t> message = {static_cast<uint8_t>(is_short ? 0xD1 : 0xC1), 0x01};
  if (is_short) {
    message.push_back(static_cast<uint8_t>(payload));
  } else {
    for (int shift = 24; shift >= 0; shift -= 8)
      message.push_back(static_cast<uint8_t>(payload >> shift));
  }
  message.insert(message.end(), {'T', 0x02, 'e', 'n'});
  message.resize(size, 'x');
  return message;
}

vcard::VirtualCard CardWith(sim::CardKind kind, const std::vector<uint8_t>& uid,
                            const std::vector<uint8_t>& message) {
  const sim::CardEntry entry{"c", kind, uid, sim::InfoOf(kind).sak};
  vcard::VirtualCard card({kind, uid, entry.sak});
  for (const sim::MemoryPreset& preset : sim::NdefLayout(entry, message)) {
    card.card().SetUnit(preset.address, preset.bytes);
  }
  return card;
}

struct Figures {
  std::size_t exchanges;
  int connects;
  int authentications;  // MIFARE Classic's FF 86
  double ms;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

class Bench {
 public:
  explicit Bench(const char* path) : library_(path), blocks_(library_) {
    if (library_.Get<OpenFn>("ReaderOpen")() != 0) throw std::runtime_error("ReaderOpen failed");
  }

  // The card freshly in the field; then what the service does for the command.
  template <typename Work>
  Figures Run(vcard::VirtualCard& card, int repetitions, Work work) {
    std::vector<double> times;
    Figures first{};
    for (int i = 0; i < repetitions; ++i) {
      const pcsc::test::CardInField in_field(card);
      const std::size_t exchanges = card.commands().size();
      const int connected = connects;
      const auto start = Clock::now();
      if (!work()) throw std::runtime_error("the command failed");
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (i == 0) {
        const auto& sent = card.commands();
        const int auths = static_cast<int>(
            std::count_if(sent.begin() + static_cast<std::ptrdiff_t>(exchanges), sent.end(),
                          [](const vcard::Bytes& c) { return c.size() > 1 && c[1] == 0x86; }));
        first = {sent.size() - exchanges, connects - connected, auths, 0};
      }
    }
    first.ms = Median(times);
    return first;
  }

  uint8_t Identify() {
    uint8_t sak = 0;
    uint8_t uid[10] = {};
    uint8_t length = 0;
    uint8_t type = 0;
    const int32_t id = library_.Get<CardIdFn>("GetCardIdEx")(&sak, uid, &length);
    const int32_t typed = id == 0 ? library_.Get<TypeFn>("GetQuorinCardType")(&type) : id;
    if (typed != 0) std::fprintf(stderr, "vyk-pcsc-bench: status %d\n", static_cast<int>(typed));
    return type;
  }
  bool Read() {
    const uint8_t type = Identify();
    if (type == 0) return false;
    const vyk::ndef::ReadResult result = vyk::ndef::ReadMessage(blocks_, type, {});
    if (result.status != vyk::ndef::kOk)
      std::fprintf(stderr, "vyk-pcsc-bench: NDEF read status %d\n",
                   static_cast<int>(result.status));
    return result.status == vyk::ndef::kOk && !result.message.empty();
  }
  bool Write(const std::vector<uint8_t>& message) {
    const uint8_t type = Identify();
    return type != 0 && vyk::ndef::WriteMessage(blocks_, type, {}, message) == vyk::ndef::kOk;
  }

  // Card detection as the service's watcher polls: from the card's coming to GetCardIdEx's
  // answer, beside PC/SC's own notice of it; then the exchanges of a poll while it stays.
  void Detection(int trials) {
    constexpr auto kPoll = std::chrono::milliseconds(50);
    const auto card_id = library_.Get<CardIdFn>("GetCardIdEx");
    uint8_t sak = 0;
    uint8_t uid[10] = {};
    uint8_t length = 0;
    std::vector<double> found;
    std::vector<double> noticed;
    double per_poll = 0;
    int connects_per_trial = 0;
    vcard::VirtualCard card({sim::CardKind::kNtag213, {4, 1, 2, 3, 4, 5, 6}, 0});
    for (int i = 0; i < trials; ++i) {
      // Polls of an empty field first, as a watcher's are between cards.
      for (int k = 0; k < 3; ++k) {
        card_id(&sak, uid, &length);
        std::this_thread::sleep_for(kPoll);
      }
      const int connected = connects;
      const auto start = Clock::now();
      std::optional<vcard::InsertedCard> inserted(std::in_place, card);
      auto pcsc = std::async(std::launch::async, [&] {
        pcsc::test::WaitForField(true);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      });
      while (card_id(&sak, uid, &length) != 0) std::this_thread::sleep_for(kPoll);
      found.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      noticed.push_back(pcsc.get());
      constexpr int kPolls = 10;
      const std::size_t exchanges = card.commands().size();
      for (int k = 0; k < kPolls; ++k) {
        std::this_thread::sleep_for(kPoll);
        card_id(&sak, uid, &length);
      }
      per_poll = static_cast<double>(card.commands().size() - exchanges) / kPolls;
      connects_per_trial = connects - connected;
      inserted.reset();
      pcsc::test::WaitForField(false);
    }
    std::printf("detection %.0f %.2f %d %.0f\n", Median(found), per_poll, connects_per_trial,
                Median(noticed));
  }

 private:
  Library library_;
  LibraryBlocks blocks_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vyk-pcsc-bench LIBRARY [REPETITIONS]\n");
    return 2;
  }
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (const std::optional<std::string> missing = pcsc::test::MissingRig()) {
    std::fprintf(stderr, "vyk-pcsc-bench: %s\n", missing->c_str());
    return 1;
  }
  setenv("VYK_PCSC_READER", pcsc::test::kVirtualReader, 1);
  try {
    Bench bench(argv[1]);
    // Lines: what, exchanges, connects, milliseconds (median), authentications.
    const auto print = [](const char* what, const Figures& f) {
      std::printf("%s %zu %d %.0f %d\n", what, f.exchanges, f.connects, f.ms, f.authentications);
    };
    vcard::VirtualCard ntag216 =
        CardWith(sim::CardKind::kNtag216, {4, 1, 2, 3, 4, 5, 6}, Message(868));
    print("ntag216-read", bench.Run(ntag216, repetitions, [&] { return bench.Read(); }));
    vcard::VirtualCard ntag213 = CardWith(sim::CardKind::kNtag213, {4, 1, 2, 3, 4, 5, 7}, {});
    print("ntag213-write",
          bench.Run(ntag213, repetitions, [&] { return bench.Write(Message(137)); }));
    vcard::VirtualCard classic =
        CardWith(sim::CardKind::kClassic1K, {0xB5, 0x61, 0x4E, 0x90}, Message(716));
    print("classic1k-read", bench.Run(classic, repetitions, [&] { return bench.Read(); }));
    bench.Detection(repetitions);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vyk-pcsc-bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
