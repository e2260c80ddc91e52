// PC/SC return codes the library tells apart, with the values that pcsc-lite and WinSCard share,
// so that the logic and its tests need neither system header.
#ifndef VYK_PCSC_SCARD_CODES_H_
#define VYK_PCSC_SCARD_CODES_H_

#include <cstdint>

namespace pcsc {

// A PC/SC return value reduced to 32 bits (pcsc-lite's LONG is 64 bits wide on Linux).
using ScardCode = uint32_t;

constexpr ScardCode kScardSuccess = 0x00000000;
constexpr ScardCode kScardInternalError = 0x80100001;
constexpr ScardCode kScardCancelled = 0x80100002;
constexpr ScardCode kScardInvalidHandle = 0x80100003;
constexpr ScardCode kScardInvalidParameter = 0x80100004;
constexpr ScardCode kScardNoMemory = 0x80100006;
constexpr ScardCode kScardInsufficientBuffer = 0x80100008;
constexpr ScardCode kScardUnknownReader = 0x80100009;
constexpr ScardCode kScardTimeout = 0x8010000A;
constexpr ScardCode kScardSharingViolation = 0x8010000B;
constexpr ScardCode kScardNoSmartcard = 0x8010000C;
constexpr ScardCode kScardUnknownCard = 0x8010000D;
constexpr ScardCode kScardProtoMismatch = 0x8010000F;
constexpr ScardCode kScardNotReady = 0x80100010;
constexpr ScardCode kScardInvalidValue = 0x80100011;
constexpr ScardCode kScardCommError = 0x80100013;
constexpr ScardCode kScardNotTransacted = 0x80100016;
constexpr ScardCode kScardReaderUnavailable = 0x80100017;
constexpr ScardCode kScardShutdown = 0x80100018;
constexpr ScardCode kScardPciTooSmall = 0x80100019;
constexpr ScardCode kScardReaderUnsupported = 0x8010001A;
constexpr ScardCode kScardCardUnsupported = 0x8010001C;
constexpr ScardCode kScardNoService = 0x8010001D;
constexpr ScardCode kScardServiceStopped = 0x8010001E;
// pcsc-lite gives "unsupported feature" this value, WinSCard gives it to "unexpected".
constexpr ScardCode kScardUnexpected = 0x8010001F;
constexpr ScardCode kScardUnsupportedFeature = 0x80100022;  // WinSCard's value
constexpr ScardCode kScardNoReadersAvailable = 0x8010002E;
constexpr ScardCode kScardCommDataLost = 0x8010002F;
constexpr ScardCode kScardUnsupportedCard = 0x80100065;
constexpr ScardCode kScardUnresponsiveCard = 0x80100066;
constexpr ScardCode kScardUnpoweredCard = 0x80100067;
constexpr ScardCode kScardResetCard = 0x80100068;
constexpr ScardCode kScardRemovedCard = 0x80100069;

// In a reader state word (SCardGetStatusChange): a card is in the field and answers.
constexpr uint32_t kFieldPresent = 0x0020;  // SCARD_STATE_PRESENT
constexpr uint32_t kFieldMute = 0x0200;     // SCARD_STATE_MUTE

}  // namespace pcsc

#endif  // VYK_PCSC_SCARD_CODES_H_
