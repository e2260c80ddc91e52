#include "service/commands/ndef_commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "service/commands/params.h"
#include "service/form/int_text.h"
#include "service/ndef/ndef_card.h"
#include "service/ndef/ndef_message.h"
#include "tolvane/hex_text.h"
#include "tolvane/status.h"

namespace vyk {
namespace {

// The mappings' block access, through the reader object's block operations.
class ReaderBlocks : public ndef::BlockAccess {
 public:
  explicit ReaderBlocks(VykReader& reader) : reader_(reader) {}

  std::int32_t Read(std::int32_t address, std::int32_t auth_mode, const Key& key,
                    Block& out) override {
    const ZqResponse read = reader_.ReadBlock(BlockAddress{address}, AuthMode{auth_mode}, key);
    if (read.status == 0) {
      const std::optional<std::vector<std::uint8_t>> bytes = tolvane::ParseHex(read.data);
      if (!bytes || bytes->size() != out.size()) return ndef::kReadingError;
      std::copy(bytes->begin(), bytes->end(), out.begin());
    }
    return read.status;
  }
  std::int32_t Write(std::int32_t address, std::int32_t auth_mode, const Key& key,
                     const Block& data) override {
    return reader_.WriteBlock(BlockAddress{address}, AuthMode{auth_mode}, key, data).status;
  }

 private:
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
  for (std::string_view name :
       {kParamKey1, kParamKey2, kParamKey3, kParamKey4, kParamKey5, kParamKey6}) {
    if (FindText(form, name, joined)) {
      credentials.key = KeyGroup(form);
      break;
    }
  }
  return credentials;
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
  return Result(read.status, tolvane::ToHex(read.message.data(), read.message.size()));
}

ZqResponse NdefWrite(const CommandContext& c) {
  std::string joined;
  const std::optional<std::vector<std::uint8_t>> message =
      tolvane::ParseHex(RequireText(c.form, kParamData, joined));
  const ndef::Credentials credentials = CredentialsOf(c.form);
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
