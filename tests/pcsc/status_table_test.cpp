// The mapping of PC/SC return codes and status words to the library's statuses.
#include "status_table.h"

#include <gtest/gtest.h>

namespace pcsc {
namespace {

// Checks that a failure is translated by the step it happened in as well as by its code, through
// StatusOfScard for PC/SC return codes and StatusOfSw for status words. The same code can
// therefore appear in several rows: kScardNoService means CAN_NOT_OPEN_READER while opening but
// COMMUNICATION_BREAK while connecting. The rows with bare numbers pin the fallbacks,
// READER_OPENING_ERROR for opening and COMMUNICATION_ERROR for authenticating.
TEST(StatusTableTest, PcscCodesByStep) {
  const struct {
    Step step;
    ScardCode code;
    Status status;
  } cases[] = {
      {Step::kOpen, kScardNoService, tolvane::CAN_NOT_OPEN_READER},
      {Step::kOpen, kScardNoReadersAvailable, tolvane::CAN_NOT_OPEN_READER},
      {Step::kOpen, kScardNoMemory, tolvane::READER_OPENING_ERROR},
      {Step::kOpen, 0x80100099, tolvane::READER_OPENING_ERROR},
      {Step::kClose, kScardInvalidHandle, tolvane::CANT_CLOSE_READER_PORT},
      {Step::kConnect, kScardNoSmartcard, tolvane::NO_CARD},
      {Step::kRead, kScardRemovedCard, tolvane::NO_CARD},
      {Step::kConnect, kScardUnsupportedCard, tolvane::UNSUPPORTED_CARD_TYPE},
      {Step::kConnect, kScardNoService, tolvane::COMMUNICATION_BREAK},
      {Step::kWrite, kScardReaderUnavailable, tolvane::COMMUNICATION_BREAK},
      {Step::kUid, kScardInvalidHandle, tolvane::COMMUNICATION_BREAK},
      {Step::kRead, kScardNoMemory, tolvane::NO_MEMORY_ERROR},
      {Step::kRead, kScardInsufficientBuffer, tolvane::BUFFER_OVERFLOW},
      {Step::kRead, kScardInvalidParameter, tolvane::PARAMETERS_ERROR},
      {Step::kControl, kScardUnexpected, tolvane::COMMAND_NOT_SUPPORTED},
      {Step::kControl, kScardUnsupportedFeature, tolvane::COMMAND_NOT_SUPPORTED},
      {Step::kRead, kScardTimeout, tolvane::COMMUNICATION_ERROR},
      {Step::kWrite, kScardSharingViolation, tolvane::COMMUNICATION_ERROR},
      {Step::kConnect, kScardUnresponsiveCard, tolvane::COMMUNICATION_ERROR},
      {Step::kConnect, kScardResetCard, tolvane::COMMUNICATION_ERROR},
      {Step::kAuth, 0x12345678, tolvane::COMMUNICATION_ERROR},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the message adds the step and the
  // code in hex, since the two statuses alone would not tell which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(StatusOfScard(c.step, c.code), c.status)
        << static_cast<int>(c.step) << " " << std::hex << c.code;
  }
}

// 0x6300 says little by itself, so the step decides: AUTH_ERROR when authenticating, READING_ERROR
// or WRITING_ERROR on data, COMMAND_NOT_SUPPORTED when storing a key, COMMUNICATION_ERROR when
// loading one or asking for the UID. 0x6982 likewise means AUTH_ERROR for a read or write but
// COMMUNICATION_ERROR for the UID, which needs no key.
TEST(StatusTableTest, StatusWordsByStep) {
  const struct {
    Step step;
    uint16_t sw;
    Status status;
  } cases[] = {
      {Step::kAuth, 0x6300, tolvane::AUTH_ERROR},
      {Step::kRead, 0x6300, tolvane::READING_ERROR},
      {Step::kWrite, 0x6300, tolvane::WRITING_ERROR},
      {Step::kLoadKey, 0x6300, tolvane::COMMUNICATION_ERROR},
      {Step::kUid, 0x6300, tolvane::COMMUNICATION_ERROR},
      {Step::kStoreKey, 0x6300, tolvane::COMMAND_NOT_SUPPORTED},
      {Step::kRead, 0x6982, tolvane::AUTH_ERROR},
      {Step::kWrite, 0x6982, tolvane::AUTH_ERROR},
      {Step::kUid, 0x6982, tolvane::COMMUNICATION_ERROR},
      {Step::kAuth, 0x6983, tolvane::AUTH_ERROR},
      {Step::kRead, 0x6984, tolvane::AUTH_ERROR},
      {Step::kAuth, 0x6A82, tolvane::MAX_ADDRESS_EXCEEDED},
      {Step::kRead, 0x6B00, tolvane::MAX_ADDRESS_EXCEEDED},
      {Step::kRead, 0x6C10, tolvane::READING_ERROR},
      {Step::kUid, 0x6A81, tolvane::COMMAND_NOT_SUPPORTED},
      {Step::kRead, 0x6D00, tolvane::COMMAND_NOT_SUPPORTED},
      {Step::kPassThrough, 0x6E00, tolvane::COMMAND_NOT_SUPPORTED},
      {Step::kPassThrough, 0x6F00, tolvane::COMMUNICATION_ERROR},
  };
  // A new status word needs a row for each step where its meaning differs; one row proves nothing
  // about the others.
  for (const auto& c : cases) {
    EXPECT_EQ(StatusOfSw(c.step, c.sw), c.status)
        << static_cast<int>(c.step) << " " << std::hex << c.sw;
  }
}

}  // namespace
}  // namespace pcsc
