// The C entry points of the PC/SC reader library: copy the caller's buffers in and out, forward
// to the process-wide reader, and keep every exception on this side of the boundary.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "pcsc_reader.h"
#include "scard_transport.h"
#include "tolvane/c_boundary.h"
#include "tolvane/tolvane.h"

namespace {

// The reader whose name contains this text is used; unset or empty, the first reader.
constexpr const char* kReaderVariable = "VYK_PCSC_READER";

// Never destroyed: the process's end closes the PC/SC connection, and calling into WinSCard
// while the library is being unloaded at exit could hang.
pcsc::PcscReader& Reader() {
  static auto& transport = *new pcsc::ScardTransport();
  static auto& reader = *new pcsc::PcscReader(transport);
  return reader;
}

template <typename Operation>
int32_t Guarded(Operation operation) noexcept {
  return tolvane::GuardedCall(Reader, operation);
}

using tolvane::CopyIn;

int32_t CardIdCall(uint8_t* sak, uint8_t* uid, uint8_t* uid_len, bool last) {
  if (sak == nullptr || uid == nullptr || uid_len == nullptr) return tolvane::PARAMETERS_ERROR;
  return Guarded([&](pcsc::PcscReader& reader) {
    pcsc::CardIdOutputs id;
    const int32_t status = last ? reader.LastCardId(id) : reader.CardId(id);
    if (status == tolvane::ZQ_OK) {
      *sak = id.sak;
      std::copy(id.uid.begin(), id.uid.end(), uid);
      *uid_len = id.uid_length;
    }
    return status;
  });
}

}  // namespace

extern "C" {

int32_t TOLVANE_CALL ReaderOpen(void) {
  return Guarded([](pcsc::PcscReader& reader) {
    const char* wanted = std::getenv(kReaderVariable);
    return reader.Open(wanted == nullptr ? std::string() : std::string(wanted));
  });
}

int32_t TOLVANE_CALL ReaderClose(void) {
  return Guarded([](pcsc::PcscReader& reader) { return reader.Close(); });
}

int32_t TOLVANE_CALL GetCardIdEx(uint8_t* sak, uint8_t* uid, uint8_t* uid_len) {
  return CardIdCall(sak, uid, uid_len, false);
}

int32_t TOLVANE_CALL GetLastCardIdEx(uint8_t* sak, uint8_t* uid, uint8_t* uid_len) {
  return CardIdCall(sak, uid, uid_len, true);
}

int32_t TOLVANE_CALL GetQuorinCardType(uint8_t* card_type) {
  if (card_type == nullptr) return tolvane::PARAMETERS_ERROR;
  return Guarded([&](pcsc::PcscReader& reader) { return reader.CardType(*card_type); });
}

int32_t TOLVANE_CALL BlockRead_PK(uint8_t* data_out, int32_t block_address, int32_t auth_mode,
                                  const uint8_t* key) {
  if (data_out == nullptr || key == nullptr) return tolvane::PARAMETERS_ERROR;
  return Guarded([&](pcsc::PcscReader& reader) {
    pcsc::Block out{};
    const int32_t status = reader.ReadBlock(out, block_address, auth_mode, CopyIn<6>(key));
    if (status == tolvane::ZQ_OK) std::copy(out.begin(), out.end(), data_out);
    return status;
  });
}

int32_t TOLVANE_CALL BlockWrite_PK(const uint8_t* data, int32_t block_address, int32_t auth_mode,
                                   const uint8_t* key) {
  if (data == nullptr || key == nullptr) return tolvane::PARAMETERS_ERROR;
  return Guarded([&](pcsc::PcscReader& reader) {
    return reader.WriteBlock(CopyIn<16>(data), block_address, auth_mode, CopyIn<6>(key));
  });
}

int32_t TOLVANE_CALL ReaderUISignal(int32_t light_mode, int32_t sound_mode) {
  return Guarded([=](pcsc::PcscReader& reader) { return reader.UiSignal(light_mode, sound_mode); });
}

int32_t TOLVANE_CALL ReaderKeyWrite(const uint8_t* key, uint8_t key_index) {
  if (key == nullptr) return tolvane::PARAMETERS_ERROR;
  return Guarded(
      [&](pcsc::PcscReader& reader) { return reader.StoreReaderKey(CopyIn<6>(key), key_index); });
}

}  // extern "C"
