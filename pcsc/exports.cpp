// The PC/SC reader behind the C entry points (tolvane/c_exports.cpp): one process-wide reader
// over the real transport, opening the reader VYK_PCSC_READER names.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pcsc_reader.h"
#include "scard_transport.h"
#include "tolvane/c_exports.h"

namespace {

// The reader whose name contains this text is used; unset or empty, the first reader.
constexpr const char* kReaderVariable = "VYK_PCSC_READER";

class LibraryReader final : public tolvane::ReaderOperations {
 public:
  int32_t Open() override {
    const char* wanted = std::getenv(kReaderVariable);
    const int32_t status = reader_.Open(wanted == nullptr ? std::string() : std::string(wanted));
    // The status alone cannot tell a stopped pcscd from an unplugged reader; the service's
    // console (the journal, under systemd) can.
    if (!reader_.OpenProblem().empty()) {
      std::fprintf(stderr, "PC/SC reader library: %s\n", reader_.OpenProblem().c_str());
    }
    return status;
  }
  int32_t Close() override { return reader_.Close(); }
  int32_t CardId(tolvane::CardIdOutputs& out) override { return reader_.CardId(out); }
  int32_t LastCardId(tolvane::CardIdOutputs& out) override { return reader_.LastCardId(out); }
  int32_t CardType(uint8_t& type) override { return reader_.CardType(type); }
  int32_t ReadBlock(tolvane::Block& out, int32_t address, int32_t auth_mode,
                    const tolvane::Key& key) override {
    return reader_.ReadBlock(out, address, auth_mode, key);
  }
  int32_t WriteBlock(const tolvane::Block& data, int32_t address, int32_t auth_mode,
                     const tolvane::Key& key) override {
    return reader_.WriteBlock(data, address, auth_mode, key);
  }
  int32_t UiSignal(int32_t light_mode, int32_t sound_mode) override {
    return reader_.UiSignal(light_mode, sound_mode);
  }
  int32_t StoreReaderKey(const tolvane::Key& key, uint8_t index) override {
    return reader_.StoreReaderKey(key, index);
  }

 private:
  pcsc::ScardTransport transport_;
  pcsc::PcscReader reader_{transport_};
};

}  // namespace

// Never destroyed: the process's end closes the PC/SC connection, and calling into WinSCard
// while the library is being unloaded at exit could hang.
tolvane::ReaderOperations& tolvane::LibraryOperations() {
  static auto& reader = *new LibraryReader();
  return reader;
}
