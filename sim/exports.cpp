// The C entry points: copy the caller's buffers in and out, forward to the process-wide
// simulator, and keep every exception on this side of the boundary.
#include <algorithm>

#include "simulator.h"
#include "tolvane/c_boundary.h"
#include "tolvane/status.h"
#include "tolvane/tolvane.h"

namespace {

// Built on the first call that gets this far, whichever entry point that is; the environment is
// read then and not again once construction has succeeded. If the constructor throws, the next
// call tries again.
sim::Simulator& Simulator() {
  static sim::Simulator instance(sim::SimConfig::FromEnvironment());
  return instance;
}

// Hands over the Simulator function rather than the instance, so the instance is not created in
// this body. Being noexcept, it would end the process if an exception got past GuardedCall.
template <typename Operation>
int32_t Guarded(Operation operation) noexcept {
  return tolvane::GuardedCall(Simulator, operation);
}

using tolvane::CopyIn;

// Shared by both UID functions; `last` selects the remembered card instead of the one in the
// field. The null check runs first, so such a call never reaches the simulator and is not affected
// by a forced status.
int32_t CardIdCall(uint8_t* sak, uint8_t* uid, uint8_t* uid_len, bool last) {
  if (sak == nullptr || uid == nullptr || uid_len == nullptr) return tolvane::PARAMETERS_ERROR;
  return Guarded([&](sim::Simulator& s) {
    // Start from the caller's bytes: whatever the call does not write stays as it was.
    sim::CardIdOutputs out{*sak, CopyIn<sim::kMaxUidLength>(uid), *uid_len};
    const int32_t status = last ? s.LastCardId(out) : s.CardId(out);
    *sak = out.sak;
    // Copies the whole buffer back whatever the status, so the caller's `uid` must have room for
    // kMaxUidLength bytes even when the card's UID has four. If the call throws, this is skipped
    // and the outputs keep their values.
    std::copy(out.uid.begin(), out.uid.end(), uid);
    *uid_len = out.uid_length;
    return status;
  });
}

}  // namespace

extern "C" {

int32_t TOLVANE_CALL ReaderOpen(void) {
  return Guarded([](sim::Simulator& s) { return s.Open(); });
}

int32_t TOLVANE_CALL ReaderClose(void) {
  return Guarded([](sim::Simulator& s) { return s.Close(); });
}

int32_t TOLVANE_CALL GetCardIdEx(uint8_t* sak, uint8_t* uid, uint8_t* uid_len) {
  return CardIdCall(sak, uid, uid_len, false);
}

int32_t TOLVANE_CALL GetLastCardIdEx(uint8_t* sak, uint8_t* uid, uint8_t* uid_len) {
  return CardIdCall(sak, uid, uid_len, true);
}

int32_t TOLVANE_CALL GetQuorinCardType(uint8_t* card_type) {
  if (card_type == nullptr) return tolvane::PARAMETERS_ERROR;
  // The caller's byte is passed by reference, with no copy in between.
  return Guarded([&](sim::Simulator& s) { return s.CardType(*card_type); });
}

int32_t TOLVANE_CALL BlockRead_PK(uint8_t* data_out, int32_t block_address, int32_t auth_mode,
                                  const uint8_t* key) {
  if (data_out == nullptr || key == nullptr) return tolvane::PARAMETERS_ERROR;
  return Guarded([&](sim::Simulator& s) {
    // Filled from the caller's buffer because all 16 bytes are copied back even after a failed
    // read; starting from zeros would wipe the caller's data. The buffer must therefore be
    // readable as well as writable.
    sim::Block out = CopyIn<16>(data_out);
    const int32_t status = s.ReadBlock(out, block_address, auth_mode, CopyIn<6>(key));
    std::copy(out.begin(), out.end(), data_out);
    return status;
  });
}

int32_t TOLVANE_CALL BlockWrite_PK(const uint8_t* data, int32_t block_address, int32_t auth_mode,
                                   const uint8_t* key) {
  if (data == nullptr || key == nullptr) return tolvane::PARAMETERS_ERROR;
  return Guarded([&](sim::Simulator& s) {
    return s.WriteBlock(CopyIn<16>(data), block_address, auth_mode, CopyIn<6>(key));
  });
}

int32_t TOLVANE_CALL ReaderUISignal(int32_t light_mode, int32_t sound_mode) {
  return Guarded([=](sim::Simulator& s) { return s.UiSignal(light_mode, sound_mode); });
}

int32_t TOLVANE_CALL ReaderKeyWrite(const uint8_t* key, uint8_t key_index) {
  if (key == nullptr) return tolvane::PARAMETERS_ERROR;
  // The index is passed on unchecked; ReaderState::StoreReaderKey holds the limit of 32 slots.
  return Guarded([&](sim::Simulator& s) { return s.StoreReaderKey(CopyIn<6>(key), key_index); });
}

}  // extern "C"
