// The one table that turns what PC/SC and the card answer into the reader library's statuses:
// PC/SC return codes and status words (SW1 SW2), each by the step of the call that got it.
#ifndef VYK_PCSC_STATUS_TABLE_H_
#define VYK_PCSC_STATUS_TABLE_H_

#include <cstdint>
#include <string>

#include "scard_codes.h"
#include "tolvane/status.h"

namespace pcsc {

using Status = tolvane::Status;

// What the library was doing when PC/SC or the card said no.
enum class Step {
  kOpen,         // establishing the context, listing the readers
  kConnect,      // connecting to the card in the field
  kUid,          // FF CA: the UID
  kLoadKey,      // FF 82 into a volatile slot
  kStoreKey,     // FF 82 into a non-volatile slot (ReaderKeyWrite)
  kAuth,         // FF 86, or PWD_AUTH for a tag
  kRead,         // FF B0
  kWrite,        // FF D6
  kPassThrough,  // FF 00 00 00: a raw frame for the tag (GET_VERSION)
  kControl,      // a reader command through SCardControl (light and sound)
  kClose,        // releasing the context
};

constexpr uint16_t kSwOk = 0x9000;

// The status for a PC/SC return code other than success.
Status StatusOfScard(Step step, ScardCode code);
// The status for a status word other than 90 00.
Status StatusOfSw(Step step, uint16_t sw);

// What a PC/SC return code other than success means, as a sentence for the person reading the
// service's console, the same on every system; the code in hex follows in brackets.
std::string ScardSentence(ScardCode code);

}  // namespace pcsc

#endif  // VYK_PCSC_STATUS_TABLE_H_
