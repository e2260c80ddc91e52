#include "service/commands/commands.h"

#include <array>
#include <optional>

#include "service/commands/ndef_commands.h"
#include "service/commands/params.h"
#include "service/form/hex_text.h"
#include "service/form/int_text.h"

namespace vyk {
namespace {

// Parameters are decoded in the order each row lists them, so the first bad one is reported.

ZqResponse OpenPort(const CommandContext& c) { return c.reader.Open(); }

ZqResponse CardIdLast(const CommandContext& c) { return c.reader.LastCardId(); }

ZqResponse CardId(const CommandContext& c) { return c.reader.CardId(); }

ZqResponse BlockRead(const CommandContext& c) {
  const std::optional<std::string>& text = c.settings.block_address;
  const std::optional<IntegerText> value =
      text ? ParseIntegerText(*text) : std::optional<IntegerText>();
  if (!value) throw CommandError("'BLOCK_ADDRESS'");
  const std::optional<std::int32_t> address = ToLibraryInt(*value);
  if (!address) throw CommandError("'BLOCK_ADDRESS' is outside the 32-bit range");
  return c.reader.ReadBlockWithTransportKey(BlockAddress{*address});
}

ZqResponse UiSignal(const CommandContext& c) {
  const LightMode light{LibraryIntParam(c.form, kParamLightMode)};
  const SoundMode sound{LibraryIntParam(c.form, kParamSoundMode)};
  return c.reader.UiSignal(light, sound);
}

ZqResponse ClosePort(const CommandContext& c) { return c.reader.Close(); }

ZqResponse CardType(const CommandContext& c) { return c.reader.CardType(); }

ZqResponse BlockReadPk(const CommandContext& c) {
  const AuthMode auth{LibraryIntParam(c.form, kParamAuthMode)};
  const BlockAddress block{LibraryIntParam(c.form, kParamBlockAddress)};
  const Key key = KeyGroup(c.form);
  return c.reader.ReadBlock(block, auth, key);
}

ZqResponse BlockWritePk(const CommandContext& c) {
  const AuthMode auth{LibraryIntParam(c.form, kParamAuthMode)};
  const BlockAddress block{LibraryIntParam(c.form, kParamBlockAddress)};
  std::string joined;
  const std::optional<Block> data = DecodeHexBlock(RequireText(c.form, kParamData, joined));
  if (!data) throw CommandError("'data' is not valid hexadecimal block data");
  const Key key = KeyGroup(c.form);
  return c.reader.WriteBlock(block, auth, key, *data);
}

ZqResponse ReaderKeyWrite(const CommandContext& c) {
  const Key key = KeyGroup(c.form);
  const std::uint8_t index = ByteParam(c.form, kParamKeyIndex);
  return c.reader.StoreReaderKey(key, index);
}

ZqResponse CardKeyWrite(const CommandContext& c) {
  const Key key = KeyGroup(c.form);
  const TagPassword password = {ByteParam(c.form, kParamNewKey1), ByteParam(c.form, kParamNewKey2),
                                ByteParam(c.form, kParamNewKey3), ByteParam(c.form, kParamNewKey4)};
  const TagPack pack = {ByteParam(c.form, kParamNewKey5), ByteParam(c.form, kParamNewKey6)};
  const AuthMode auth{LibraryIntParam(c.form, kParamAuthMode)};
  return c.reader.WriteTagPassword(password, pack, auth, key);
}

// 0 guards nothing, 2 guards reading and writing, anything else (normally 1) writing only.
Protection ProtectionChoice(const IntegerText& value) {
  if (IsZero(value)) return Protection::kNone;
  if (!value.negative && value.digits == "2") return Protection::kReadWrite;
  return Protection::kWrite;
}

ZqResponse WriteCardAccess(const CommandContext& c) {
  const Key key = KeyGroup(c.form);
  const AuthMode auth{LibraryIntParam(c.form, kParamAuthMode)};
  const Protection protection = ProtectionChoice(IntParam(c.form, kParamProtection));
  const std::uint8_t first_page = ByteParam(c.form, kParamProtectionAddress);
  return c.reader.WriteTagAccess(protection, first_page, auth, key);
}

constexpr Command kCommands[] = {
    {"OPEN_PORT", OpenPort},
    {"GET_CARD_ID_LAST_EX", CardIdLast, CommandKind::kRead, true},
    {"GET_CARD_ID_EX", CardId, CommandKind::kRead, true},
    {"GET_BLOCK_READ", BlockRead},
    {"READER_UI_SIGNAL", UiSignal},
    {"CLOSE_PORT", ClosePort},
    {"GET_QUORIN_CARD_TYPE", CardType},
    {"BLOCK_READ_PK", BlockReadPk},
    {"BLOCK_WRITE_PK", BlockWritePk, CommandKind::kChange},
    {"READER_KEY_WRITE", ReaderKeyWrite, CommandKind::kChange},
    {"CARD_KEY_WRITE", CardKeyWrite, CommandKind::kChange},
    {"WRITE_CARD_ACCESS", WriteCardAccess, CommandKind::kChange},
    {"NDEF_READ", NdefRead},
    {"NDEF_WRITE", NdefWrite, CommandKind::kChange},
    {"NDEF_LOCK", NdefLock, CommandKind::kChange},
};

}  // namespace

const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace vyk
