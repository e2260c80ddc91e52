/*
 * Carries out the NDEF commands by joining the reader object to the functions in the ndef
 * namespace. Each command collects the optional credentials from the form, asks the reader for the
 * card type, and then passes the type and a ReaderBlocks adapter to the ndef function that does
 * the work. A bad or missing form field is thrown as CommandError, whereas a failing card call or
 * an unusable message comes back as a ZqResponse with its status. Form checks come before the
 * first reader call, so a rejected request does not reach the card.
 */
#include "service/commands/ndef_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "service/commands/params.h"
#include "service/form/hex_text.h"
#include "service/form/int_text.h"
#include "service/ndef/ndef_card.h"
#include "service/ndef/ndef_message.h"
#include "tolvane/status.h"

namespace vyk {
namespace {

// The mappings' block access, through the reader object's block operations.
class ReaderBlocks : public ndef::BlockAccess {
 public:
  explicit ReaderBlocks(VykReader& reader) : reader_(reader) {}

  // A failed read returns the reader's own status and leaves out alone. A read that succeeds but
  // whose text is not exactly one block of hex is reported as kReadingError.
  std::int32_t Read(std::int32_t address, std::int32_t auth_mode, const Key& key,
                    Block& out) override {
    const ZqResponse read = reader_.ReadBlock(BlockAddress{address}, AuthMode{auth_mode}, key);
    if (read.status == 0 && !DecodeHex(read.data, out)) return ndef::kReadingError;
    return read.status;
  }
  std::int32_t Write(std::int32_t address, std::int32_t auth_mode, const Key& key,
                     const Block& data) override {
    return reader_.WriteBlock(BlockAddress{address}, AuthMode{auth_mode}, key, data).status;
  }

 private:
  // Bytes are stored as they are decoded, so a bad digit halfway leaves out partly overwritten;
  // its contents count only when true is returned.
  static bool DecodeHex(const std::string& text, Block& out) {
    if (text.size() != out.size() * 2) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const int high = HexDigitValue(text[2 * i]);
      const int low = HexDigitValue(text[2 * i + 1]);
      if (high < 0 || low < 0) return false;
      // For "AF" the digits are 10 and 15, and 10 << 4 | 15 is 175, or 0xAF.
      out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
  }

  VykReader& reader_;
};

ZqResponse Result(std::int32_t status, std::string data = {}) {
  return ZqResponse{status, tolvane::StatusName(status), std::move(data)};
}

// "authMode" and the key group when the client sends them.
ndef::Credentials CredentialsOf(const Form& form) {
  ndef::Credentials credentials;
  std::string joined;
  if (FindText(form, kParamAuthMode, joined)) {
    credentials.auth_mode = LibraryIntParam(form, kParamAuthMode);
  }
  // One key field is enough to ask for the whole group, and KeyGroup then insists on all six: a
  // form with key3 alone fails with an error about key1. With none of them the default key of
  // Credentials stays in place.
  for (std::string_view name :
       {kParamKey1, kParamKey2, kParamKey3, kParamKey4, kParamKey5, kParamKey6}) {
    if (FindText(form, name, joined)) {
      credentials.key = KeyGroup(form);
      break;
    }
  }
  return credentials;
}

// An even number of hex digits of either case, nothing else.
std::optional<std::vector<std::uint8_t>> DecodeHexMessage(std::string_view text) {
  // The even length is what keeps text[i + 1] inside the text below. Empty text passes and gives
  // an empty vector, leaving the verdict to the caller.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string UpperHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// The card type code, or the failed call's result.
std::optional<std::uint8_t> CardTypeOf(VykReader& reader, ZqResponse& failure) {
  const ZqResponse type = reader.CardType();
  if (type.status != 0) {
    failure = Result(type.status);
    return std::nullopt;
  }
  const std::optional<IntegerText> text = ParseIntegerText(type.data);
  const std::optional<std::int64_t> code = text ? ToInt64(*text) : std::nullopt;
  // The range is checked before the cast, since 256 would otherwise be cut down to type 0.
  if (!code || *code < 0 || *code > 255) {
    failure = Result(ndef::kUnsupportedCardType);
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*code);
}

}  // namespace

ZqResponse NdefRead(const CommandContext& c) {
  const ndef::Credentials credentials = CredentialsOf(c.form);
  ZqResponse failure;
  const std::optional<std::uint8_t> type = CardTypeOf(c.reader, failure);
  if (!type) return failure;
  ReaderBlocks blocks(c.reader);
  const ndef::ReadResult read = ndef::ReadMessage(blocks, *type, credentials);
  return Result(read.status, UpperHex(read.message));
}

// A missing data field throws, while text that is present but unusable is answered with
// kParametersError.
ZqResponse NdefWrite(const CommandContext& c) {
  std::string joined;
  const std::optional<std::vector<std::uint8_t>> message =
      DecodeHexMessage(RequireText(c.form, kParamData, joined));
  // Credentials are decoded before the message is judged, so a bad credential field throws even
  // when the message is bad too.
  const ndef::Credentials credentials = CredentialsOf(c.form);
  // An empty optional must be ruled out first, because the second test dereferences it.
  if (!message || !ndef::IsWellFormedMessage(message->data(), message->size())) {
    return Result(ndef::kParametersError);
  }
  ZqResponse failure;
  const std::optional<std::uint8_t> type = CardTypeOf(c.reader, failure);
  if (!type) return failure;
  ReaderBlocks blocks(c.reader);
  return Result(ndef::WriteMessage(blocks, *type, credentials, *message));
}

ZqResponse NdefLock(const CommandContext& c) {
  const ndef::Credentials credentials = CredentialsOf(c.form);
  ZqResponse failure;
  const std::optional<std::uint8_t> type = CardTypeOf(c.reader, failure);
  if (!type) return failure;
  ReaderBlocks blocks(c.reader);
  return Result(ndef::LockTag(blocks, *type, credentials));
}

}  // namespace vyk
