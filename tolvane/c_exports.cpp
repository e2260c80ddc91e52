#include "tolvane/c_exports.h"

#include <algorithm>
#include <cstddef>

#include "tolvane/status.h"
#include "tolvane/tolvane.h"

namespace tolvane {
namespace {

// The first N bytes at `bytes`.
template <std::size_t N>
std::array<std::uint8_t, N> CopyIn(const std::uint8_t* bytes) {
  std::array<std::uint8_t, N> copy{};
  std::copy(bytes, bytes + N, copy.begin());
  return copy;
}

template <typename Operation>
std::int32_t Guarded(Operation operation) noexcept {
  try {
    return operation(LibraryOperations());
  } catch (...) {
    return COMMUNICATION_ERROR;
  }
}

std::int32_t CardIdCall(std::uint8_t* sak, std::uint8_t* uid, std::uint8_t* uid_len, bool last) {
  if (sak == nullptr || uid == nullptr || uid_len == nullptr) return PARAMETERS_ERROR;
  return Guarded([&](ReaderOperations& reader) {
    CardIdOutputs out{*sak, CopyIn<10>(uid), *uid_len};
    const std::int32_t status = last ? reader.LastCardId(out) : reader.CardId(out);
    *sak = out.sak;
    std::copy(out.uid.begin(), out.uid.end(), uid);
    *uid_len = out.uid_length;
    return status;
  });
}

}  // namespace
}  // namespace tolvane

using tolvane::ReaderOperations;

extern "C" {

std::int32_t TOLVANE_CALL ReaderOpen(void) {
  return tolvane::Guarded([](ReaderOperations& reader) { return reader.Open(); });
}

std::int32_t TOLVANE_CALL ReaderClose(void) {
  return tolvane::Guarded([](ReaderOperations& reader) { return reader.Close(); });
}

std::int32_t TOLVANE_CALL GetCardIdEx(std::uint8_t* sak, std::uint8_t* uid, std::uint8_t* uid_len) {
  return tolvane::CardIdCall(sak, uid, uid_len, false);
}

std::int32_t TOLVANE_CALL GetLastCardIdEx(std::uint8_t* sak, std::uint8_t* uid,
                                          std::uint8_t* uid_len) {
  return tolvane::CardIdCall(sak, uid, uid_len, true);
}

std::int32_t TOLVANE_CALL GetQuorinCardType(std::uint8_t* card_type) {
  if (card_type == nullptr) return tolvane::PARAMETERS_ERROR;
  return tolvane::Guarded([&](ReaderOperations& reader) { return reader.CardType(*card_type); });
}

std::int32_t TOLVANE_CALL BlockRead_PK(std::uint8_t* data_out, std::int32_t block_address,
                                       std::int32_t auth_mode, const std::uint8_t* key) {
  if (data_out == nullptr || key == nullptr) return tolvane::PARAMETERS_ERROR;
  return tolvane::Guarded([&](ReaderOperations& reader) {
    tolvane::Block out = tolvane::CopyIn<16>(data_out);
    const std::int32_t status =
        reader.ReadBlock(out, block_address, auth_mode, tolvane::CopyIn<6>(key));
    std::copy(out.begin(), out.end(), data_out);
    return status;
  });
}

std::int32_t TOLVANE_CALL BlockWrite_PK(const std::uint8_t* data, std::int32_t block_address,
                                        std::int32_t auth_mode, const std::uint8_t* key) {
  if (data == nullptr || key == nullptr) return tolvane::PARAMETERS_ERROR;
  return tolvane::Guarded([&](ReaderOperations& reader) {
    return reader.WriteBlock(tolvane::CopyIn<16>(data), block_address, auth_mode,
                             tolvane::CopyIn<6>(key));
  });
}

std::int32_t TOLVANE_CALL ReaderUISignal(std::int32_t light_mode, std::int32_t sound_mode) {
  return tolvane::Guarded(
      [=](ReaderOperations& reader) { return reader.UiSignal(light_mode, sound_mode); });
}

std::int32_t TOLVANE_CALL ReaderKeyWrite(const std::uint8_t* key, std::uint8_t key_index) {
  if (key == nullptr) return tolvane::PARAMETERS_ERROR;
  return tolvane::Guarded([&](ReaderOperations& reader) {
    return reader.StoreReaderKey(tolvane::CopyIn<6>(key), key_index);
  });
}

}  // extern "C"
