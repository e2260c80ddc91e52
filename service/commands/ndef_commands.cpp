#include "service/commands/ndef_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "service/commands/params.h"
#include "service/ndef/ndef_card.h"
#include "service/ndef/ndef_message.h"
#include "tolvane/hex_text.h"

namespace vyk {
namespace {

// The mappings' block access, through the reader's block calls.
class ReaderBlocks : public ndef::BlockAccess {
 public:
  explicit ReaderBlocks(VykReader& reader) : reader_(reader) {}

  Status Read(std::int32_t address, std::int32_t auth_mode, const Key& key, Block& out) override {
    const BlockResult read = reader_.ReadBlock(BlockAddress{address}, AuthMode{auth_mode}, key);
    if (read.status == tolvane::ZQ_OK) out = read.data;
    return read.status;
  }
  Status Write(std::int32_t address, std::int32_t auth_mode, const Key& key,
               const Block& data) override {
    return reader_.WriteBlock(BlockAddress{address}, AuthMode{auth_mode}, key, data);
  }

 private:
  VykReader& reader_;
};

// "authMode" and the key group when the client sends them.
ndef::Credentials CredentialsOf(const Form& form) {
  ndef::Credentials credentials;
  if (FindText(form, kParamAuthMode)) {
    credentials.auth_mode = LibraryIntParam(form, kParamAuthMode);
  }
  for (std::string_view name :
       {kParamKey1, kParamKey2, kParamKey3, kParamKey4, kParamKey5, kParamKey6}) {
    if (FindText(form, name)) {
      credentials.key = KeyGroup(form);
      break;
    }
  }
  return credentials;
}

}  // namespace

CommandResult NdefRead(const CommandContext& c) {
  const ndef::Credentials credentials = CredentialsOf(c.form);
  const CardTypeResult type = c.reader.CardType();
  if (type.status != tolvane::ZQ_OK) return StatusOnly(type.status);
  ReaderBlocks blocks(c.reader);
  ndef::ReadResult read = ndef::ReadMessage(blocks, type.type, credentials);
  return {read.status, std::move(read.message)};
}

CommandResult NdefWrite(const CommandContext& c) {
  const std::optional<std::vector<std::uint8_t>> message =
      tolvane::ParseHex(RequireText(c.form, kParamData));
  const ndef::Credentials credentials = CredentialsOf(c.form);
  if (!message || !ndef::IsWellFormedMessage(message->data(), message->size())) {
    return StatusOnly(ndef::kParametersError);
  }
  const CardTypeResult type = c.reader.CardType();
  if (type.status != tolvane::ZQ_OK) return StatusOnly(type.status);
  ReaderBlocks blocks(c.reader);
  return StatusOnly(ndef::WriteMessage(blocks, type.type, credentials, *message));
}

CommandResult NdefLock(const CommandContext& c) {
  const ndef::Credentials credentials = CredentialsOf(c.form);
  const CardTypeResult type = c.reader.CardType();
  if (type.status != tolvane::ZQ_OK) return StatusOnly(type.status);
  ReaderBlocks blocks(c.reader);
  return StatusOnly(ndef::LockTag(blocks, type.type, credentials));
}

}  // namespace vyk
