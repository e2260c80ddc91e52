// The seam between the reader logic and PC/SC: the few calls the library makes, with PC/SC's
// return codes. ScardTransport is the real one; tests put a fake card behind this interface.
#ifndef VYK_PCSC_TRANSPORT_H_
#define VYK_PCSC_TRANSPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "scard_codes.h"

namespace pcsc {

using Bytes = std::vector<uint8_t>;

// One context and at most one card connection at a time, called under one lock; besides, one
// other thread may wait on the field (WaitForField) while another calls CancelWait.
class Transport {
 public:
  virtual ~Transport() = default;

  virtual ScardCode Establish() = 0;
  // Also drops a card connection still open. Success when there is no context.
  virtual ScardCode Release() = 0;
  // The readers present, in PC/SC's order. REQUIRES: an established context.
  virtual ScardCode ListReaders(std::vector<std::string>& readers) = 0;

  // A shared connection to the card in `reader`'s field, T=0 or T=1.
  virtual ScardCode Connect(const std::string& reader) = 0;
  // Powers the card down and up again, keeping the connection (a tag halted by a refused
  // command answers again).
  virtual ScardCode Reset() = 0;
  // REQUIRES: a card connection.
  virtual ScardCode Atr(Bytes& atr) = 0;
  // The whole response, status word included. REQUIRES: a card connection.
  virtual ScardCode Transmit(const Bytes& command, Bytes& response) = 0;
  // Leaves the card as it is, or powers it down and up (`reset`) so that it forgets what it was
  // told (a tag its password). Success when there is no connection.
  virtual ScardCode Disconnect(bool reset = false) = 0;

  // A reader's own command through a direct connection (no card needed), as the reader maker's
  // escape control code (CCID escape) carries it.
  virtual ScardCode Escape(const std::string& reader, const Bytes& command, Bytes& response) = 0;

  // Waits, on a context of its own, until the state of `reader`'s field differs from `state`
  // (a PC/SC reader state word; 0 for none known yet, which answers at once), then sets `state`
  // to it: kFieldPresent while a card answers there, the count of cards come and gone in its
  // upper 16 bits. kScardCancelled after CancelWait. REQUIRES: an established context.
  virtual ScardCode WaitForField(const std::string& reader, uint32_t& state) = 0;
  // Ends a WaitForField in progress (and the next one, when none is).
  virtual void CancelWait() = 0;
};

}  // namespace pcsc

#endif  // VYK_PCSC_TRANSPORT_H_
