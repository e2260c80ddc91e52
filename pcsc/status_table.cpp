#include "status_table.h"

#include <array>
#include <cstdio>

namespace pcsc {

namespace {

enum class Source { kScard, kSw };

// A row matches when the value masked equals `value` and the step is the row's, or the row is
// for every step (`any_step`). Rows are tried in order; the first match wins.
struct Row {
  Source source;
  uint32_t value;
  uint32_t mask;
  bool any_step;
  Step step;
  Status status;
};

constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr uint32_t kSw1 = 0xFF00;  // any SW2

constexpr Row Scard(ScardCode code, Status status) {
  return {Source::kScard, code, kAll, true, Step::kOpen, status};
}
constexpr Row ScardAt(Step step, ScardCode code, Status status) {
  return {Source::kScard, code, kAll, false, step, status};
}
constexpr Row Sw(uint32_t sw, uint32_t mask, Status status) {
  return {Source::kSw, sw, mask, true, Step::kOpen, status};
}
constexpr Row SwAt(Step step, uint32_t sw, uint32_t mask, Status status) {
  return {Source::kSw, sw, mask, false, step, status};
}
// The last row for a step: whatever else went wrong there.
constexpr Row OtherScardAt(Step step, Status status) {
  return {Source::kScard, 0, 0, false, step, status};
}
constexpr Row OtherSwAt(Step step, Status status) {
  return {Source::kSw, 0, 0, false, step, status};
}
constexpr Row OtherScard(Status status) {
  return {Source::kScard, 0, 0, true, Step::kOpen, status};
}
constexpr Row OtherSw(Status status) { return {Source::kSw, 0, 0, true, Step::kOpen, status}; }

using tolvane::AUTH_ERROR;
using tolvane::BUFFER_OVERFLOW;
using tolvane::CAN_NOT_OPEN_READER;
using tolvane::CANT_CLOSE_READER_PORT;
using tolvane::COMMAND_NOT_SUPPORTED;
using tolvane::COMMUNICATION_BREAK;
using tolvane::COMMUNICATION_ERROR;
using tolvane::MAX_ADDRESS_EXCEEDED;
using tolvane::NO_CARD;
using tolvane::NO_MEMORY_ERROR;
using tolvane::PARAMETERS_ERROR;
using tolvane::READER_OPENING_ERROR;
using tolvane::READING_ERROR;
using tolvane::UNSUPPORTED_CARD_TYPE;
using tolvane::WRITING_ERROR;

constexpr Row kTable[] = {
    // Opening: no service or no reader is "cannot open"; anything else an opening error.
    ScardAt(Step::kOpen, kScardNoService, CAN_NOT_OPEN_READER),
    ScardAt(Step::kOpen, kScardServiceStopped, CAN_NOT_OPEN_READER),
    ScardAt(Step::kOpen, kScardNoReadersAvailable, CAN_NOT_OPEN_READER),
    ScardAt(Step::kOpen, kScardUnknownReader, CAN_NOT_OPEN_READER),
    ScardAt(Step::kOpen, kScardReaderUnavailable, CAN_NOT_OPEN_READER),
    OtherScardAt(Step::kOpen, READER_OPENING_ERROR),
    OtherScardAt(Step::kClose, CANT_CLOSE_READER_PORT),
    // The field.
    Scard(kScardNoSmartcard, NO_CARD),
    Scard(kScardRemovedCard, NO_CARD),
    Scard(kScardUnknownCard, UNSUPPORTED_CARD_TYPE),
    Scard(kScardCardUnsupported, UNSUPPORTED_CARD_TYPE),
    Scard(kScardUnsupportedCard, UNSUPPORTED_CARD_TYPE),
    // The reader or the service went away after opening.
    Scard(kScardNoService, COMMUNICATION_BREAK),
    Scard(kScardServiceStopped, COMMUNICATION_BREAK),
    Scard(kScardShutdown, COMMUNICATION_BREAK),
    Scard(kScardReaderUnavailable, COMMUNICATION_BREAK),
    Scard(kScardUnknownReader, COMMUNICATION_BREAK),
    Scard(kScardNoReadersAvailable, COMMUNICATION_BREAK),
    Scard(kScardInvalidHandle, COMMUNICATION_BREAK),
    // The caller's or the library's side.
    Scard(kScardNoMemory, NO_MEMORY_ERROR),
    Scard(kScardInsufficientBuffer, BUFFER_OVERFLOW),
    Scard(kScardPciTooSmall, BUFFER_OVERFLOW),
    Scard(kScardInvalidParameter, PARAMETERS_ERROR),
    Scard(kScardInvalidValue, PARAMETERS_ERROR),
    Scard(kScardUnexpected, COMMAND_NOT_SUPPORTED),
    Scard(kScardUnsupportedFeature, COMMAND_NOT_SUPPORTED),
    Scard(kScardReaderUnsupported, COMMAND_NOT_SUPPORTED),
    // Time-outs, lost data, sharing violations, protocol mismatches, unresponsive or reset cards
    // and every other code: the exchange failed.
    OtherScard(COMMUNICATION_ERROR),

    // Status words. The reader does not know the command or its class.
    Sw(0x6A81, kAll, COMMAND_NOT_SUPPORTED),
    Sw(0x6D00, kAll, COMMAND_NOT_SUPPORTED),
    Sw(0x6E00, kAll, COMMAND_NOT_SUPPORTED),
    // A non-volatile key slot the reader does not have: the library keeps the key itself.
    OtherSwAt(Step::kStoreKey, COMMAND_NOT_SUPPORTED),
    // Security status not satisfied, authentication blocked, key not usable.
    SwAt(Step::kRead, 0x6982, kAll, AUTH_ERROR),
    SwAt(Step::kWrite, 0x6982, kAll, AUTH_ERROR),
    Sw(0x6983, kAll, AUTH_ERROR),
    Sw(0x6984, kAll, AUTH_ERROR),
    Sw(0x6988, kAll, AUTH_ERROR),
    // Block or page outside the card.
    SwAt(Step::kAuth, 0x6A82, kAll, MAX_ADDRESS_EXCEEDED),
    SwAt(Step::kRead, 0x6A82, kAll, MAX_ADDRESS_EXCEEDED),
    SwAt(Step::kWrite, 0x6A82, kAll, MAX_ADDRESS_EXCEEDED),
    SwAt(Step::kRead, 0x6B00, kAll, MAX_ADDRESS_EXCEEDED),
    SwAt(Step::kWrite, 0x6B00, kAll, MAX_ADDRESS_EXCEEDED),
    // Wrong length from the card's side: the data did not come or go.
    SwAt(Step::kRead, 0x6C00, kSw1, READING_ERROR),
    // Whatever else each step's failure is.
    OtherSwAt(Step::kAuth, AUTH_ERROR),
    OtherSwAt(Step::kRead, READING_ERROR),
    OtherSwAt(Step::kWrite, WRITING_ERROR),
    OtherSwAt(Step::kLoadKey, COMMUNICATION_ERROR),
    OtherSw(COMMUNICATION_ERROR),
};

Status Find(Source source, Step step, uint32_t value) {
  for (const Row& row : kTable) {
    if (row.source != source || (value & row.mask) != row.value) continue;
    if (row.any_step || row.step == step) return row.status;
  }
  return COMMUNICATION_ERROR;
}

struct Sentence {
  ScardCode code;
  const char* text;
};

// The service's name differs by system; the sentences name both.
constexpr Sentence kSentences[] = {
    {kScardNoService,
     "no PC/SC service is running (Linux: start pcscd; Windows: start the Smart Card service)"},
    {kScardServiceStopped,
     "the smart-card service (pcscd, or Windows' Smart Card service) stopped"},
    {kScardInternalError,
     "the smart-card service failed inside (is it running? Linux: pcscd; Windows: the Smart Card "
     "service)"},
    {kScardShutdown, "the smart-card service is shutting down"},
    {kScardNoReadersAvailable, "no PC/SC reader is connected"},
    {kScardUnknownReader, "the reader is no longer known to the smart-card service (unplugged?)"},
    {kScardReaderUnavailable, "the reader is not available (unplugged, or in use by its driver)"},
    {kScardReaderUnsupported, "the reader does not support this"},
    {kScardNoSmartcard, "no card is in the reader's field"},
    {kScardRemovedCard, "the card left the reader's field"},
    {kScardResetCard, "the card was reset by another program"},
    {kScardUnknownCard, "the card is not one the reader knows"},
    {kScardCardUnsupported, "the card is not supported by the reader"},
    {kScardUnsupportedCard, "the card is not supported by the reader"},
    {kScardUnresponsiveCard, "the card does not answer"},
    {kScardUnpoweredCard, "the card is not powered"},
    {kScardSharingViolation, "another program holds the reader or its card for itself"},
    {kScardTimeout, "the reader did not answer in time"},
    {kScardCommError, "the reader's connection failed"},
    {kScardCommDataLost, "data were lost on the way to the reader"},
    {kScardNotTransacted, "the card did not take the command"},
    {kScardProtoMismatch, "the card speaks another protocol than the reader asked for"},
    {kScardNotReady, "the reader or its card is not ready"},
    {kScardNoMemory, "the smart-card service is out of memory"},
    {kScardInsufficientBuffer, "an answer was longer than the library's buffer"},
    {kScardPciTooSmall, "an answer was longer than the library's buffer"},
    {kScardInvalidHandle, "the connection to the smart-card service is no longer valid"},
    {kScardInvalidParameter, "the smart-card service refused a parameter"},
    {kScardInvalidValue, "the smart-card service refused a value"},
    {kScardCancelled, "the wait was cancelled"},
    {kScardUnexpected, "the reader does not support this (or the service hit the unexpected)"},
    {kScardUnsupportedFeature, "the reader does not support this"},
};

}  // namespace

std::string ScardSentence(ScardCode code) {
  const char* text = "the smart-card service answered with an error";
  for (const Sentence& sentence : kSentences) {
    if (sentence.code == code) text = sentence.text;
  }
  std::array<char, 24> hex{};
  std::snprintf(hex.data(), hex.size(), " (0x%08X)", static_cast<unsigned>(code));
  return text + std::string(hex.data());
}

Status StatusOfScard(Step step, ScardCode code) { return Find(Source::kScard, step, code); }

Status StatusOfSw(Step step, uint16_t sw) { return Find(Source::kSw, step, sw); }

}  // namespace pcsc
