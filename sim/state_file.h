// The optional state file: card memories and the reader's key store, kept across restarts.
// It holds key bytes in the clear; it is a demo convenience, not a secure store.
//
//   key INDEX HEX12
//   card NAME KIND UIDHEX MEMORYHEX
#ifndef VYK_SIM_STATE_FILE_H_
#define VYK_SIM_STATE_FILE_H_

#include <string>

#include "reader_state.h"

namespace sim {

// Replaces the key store and the memory of every card whose name, kind and UID match. Returns
// false when the file does not exist. Throws std::runtime_error on a malformed file, before
// changing anything.
bool LoadState(const std::string& path, ReaderState& state);

// Replaces the file as a whole. Throws std::runtime_error when it cannot be written.
void SaveState(const std::string& path, const ReaderState& state);

}  // namespace sim

#endif  // VYK_SIM_STATE_FILE_H_
