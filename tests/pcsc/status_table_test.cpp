// The mapping of PC/SC return codes and status words to the library's statuses.
#include "status_table.h"

#include <gtest/gtest.h>

namespace pcsc {
namespace {

TEST(StatusTableTest, PcscCodesByStep) {
  const struct {
    Step step;
    ScardCode code;
    Status status;
  } cases[] = {
      {Step::kOpen, kScardNoService, sim::CAN_NOT_OPEN_READER},
      {Step::kOpen, kScardNoReadersAvailable, sim::CAN_NOT_OPEN_READER},
      {Step::kOpen, kScardNoMemory, sim::READER_OPENING_ERROR},
      {Step::kOpen, 0x80100099, sim::READER_OPENING_ERROR},
      {Step::kClose, kScardInvalidHandle, sim::CANT_CLOSE_READER_PORT},
      {Step::kConnect, kScardNoSmartcard, sim::NO_CARD},
      {Step::kRead, kScardRemovedCard, sim::NO_CARD},
      {Step::kConnect, kScardUnsupportedCard, sim::UNSUPPORTED_CARD_TYPE},
      {Step::kConnect, kScardNoService, sim::COMMUNICATION_BREAK},
      {Step::kWrite, kScardReaderUnavailable, sim::COMMUNICATION_BREAK},
      {Step::kUid, kScardInvalidHandle, sim::COMMUNICATION_BREAK},
      {Step::kRead, kScardNoMemory, sim::NO_MEMORY_ERROR},
      {Step::kRead, kScardInsufficientBuffer, sim::BUFFER_OVERFLOW},
      {Step::kRead, kScardInvalidParameter, sim::PARAMETERS_ERROR},
      {Step::kControl, kScardUnexpected, sim::COMMAND_NOT_SUPPORTED},
      {Step::kControl, kScardUnsupportedFeature, sim::COMMAND_NOT_SUPPORTED},
      {Step::kRead, kScardTimeout, sim::COMMUNICATION_ERROR},
      {Step::kWrite, kScardSharingViolation, sim::COMMUNICATION_ERROR},
      {Step::kConnect, kScardUnresponsiveCard, sim::COMMUNICATION_ERROR},
      {Step::kConnect, kScardResetCard, sim::COMMUNICATION_ERROR},
      {Step::kAuth, 0x12345678, sim::COMMUNICATION_ERROR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusOfScard(c.step, c.code), c.status)
        << static_cast<int>(c.step) << " " << std::hex << c.code;
  }
}

TEST(StatusTableTest, StatusWordsByStep) {
  const struct {
    Step step;
    uint16_t sw;
    Status status;
  } cases[] = {
      {Step::kAuth, 0x6300, sim::AUTH_ERROR},
      {Step::kRead, 0x6300, sim::READING_ERROR},
      {Step::kWrite, 0x6300, sim::WRITING_ERROR},
      {Step::kLoadKey, 0x6300, sim::COMMUNICATION_ERROR},
      {Step::kUid, 0x6300, sim::COMMUNICATION_ERROR},
      {Step::kStoreKey, 0x6300, sim::COMMAND_NOT_SUPPORTED},
      {Step::kRead, 0x6982, sim::AUTH_ERROR},
      {Step::kWrite, 0x6982, sim::AUTH_ERROR},
      {Step::kUid, 0x6982, sim::COMMUNICATION_ERROR},
      {Step::kAuth, 0x6983, sim::AUTH_ERROR},
      {Step::kRead, 0x6984, sim::AUTH_ERROR},
      {Step::kAuth, 0x6A82, sim::MAX_ADDRESS_EXCEEDED},
      {Step::kRead, 0x6B00, sim::MAX_ADDRESS_EXCEEDED},
      {Step::kRead, 0x6C10, sim::READING_ERROR},
      {Step::kUid, 0x6A81, sim::COMMAND_NOT_SUPPORTED},
      {Step::kRead, 0x6D00, sim::COMMAND_NOT_SUPPORTED},
      {Step::kPassThrough, 0x6E00, sim::COMMAND_NOT_SUPPORTED},
      {Step::kPassThrough, 0x6F00, sim::COMMUNICATION_ERROR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusOfSw(c.step, c.sw), c.status)
        << static_cast<int>(c.step) << " " << std::hex << c.sw;
  }
}

}  // namespace
}  // namespace pcsc
