/*
 * Turns a command name into one call on the reader object and hands the resulting ZqResponse back
 * unchanged. FindCommand looks the name up in a constant table, and the caller then runs the row's
 * function with a CommandContext that carries the form, the configuration and the reader. A row
 * converts its inputs into typed values first and calls the reader last, so a conversion that
 * throws leaves the reader untouched. Nothing is remembered here between commands.
 */
#include "service/commands.h"

#include <array>
#include <optional>

#include "service/hex_to_byte.h"
#include "service/int_text.h"
#include "service/params.h"

namespace vyk {
namespace {

// Parameters are decoded in the order each row lists them, so the first bad one is reported.

ZqResponse OpenPort(const CommandContext& c) { return c.reader.reader_open(); }

ZqResponse CardIdLast(const CommandContext& c) { return c.reader.get_last_cardid_ex(); }

ZqResponse CardId(const CommandContext& c) { return c.reader.get_cardid_ex(); }

// The address comes from the configuration instead of the form, and it is parsed anew at each
// call. A missing setting and one that does not parse as an integer give the same error text; an
// integer that ToLibraryInt turns down gets the range text.
ZqResponse BlockRead(const CommandContext& c) {
  const std::string* text = FindConfig(c.config, "BLOCK_ADDRESS");
  // A null pointer from FindConfig becomes an empty optional here, so one check below covers both
  // the missing and the unparsable setting.
  const std::optional<IntegerText> value =
      text != nullptr ? ParseIntegerText(*text) : std::optional<IntegerText>();
  if (!value) throw CommandError("'BLOCK_ADDRESS'");
  const std::optional<std::int32_t> address = ToLibraryInt(*value);
  if (!address) throw CommandError("'BLOCK_ADDRESS' is outside the 32-bit range");
  return c.reader.get_block_read(*address);
}

ZqResponse UiSignal(const CommandContext& c) {
  const std::int32_t light = LibraryIntParam(c.form, PARAM_UILIGHT_MODE);
  const std::int32_t sound = LibraryIntParam(c.form, PARAM_UISOUND_MODE);
  return c.reader.reader_ui_signal(light, sound);
}

ZqResponse ClosePort(const CommandContext& c) { return c.reader.reader_close(); }

ZqResponse CardType(const CommandContext& c) { return c.reader.get_quorin_card_type(); }

ZqResponse BlockReadPk(const CommandContext& c) {
  const std::int32_t auth_mode = LibraryIntParam(c.form, PARAM_AUTH_MODE);
  const std::int32_t address = LibraryIntParam(c.form, PARAM_BLOCK_ADDRESS);
  const Key key = KeyGroup(c.form);
  return c.reader.get_block_read_pk(auth_mode, address, key);
}

// The address goes before the mode in this library call, the reverse of get_block_read_pk above.
// Both are std::int32_t, so the compiler would accept them swapped.
ZqResponse BlockWritePk(const CommandContext& c) {
  const std::int32_t auth_mode = LibraryIntParam(c.form, PARAM_AUTH_MODE);
  const std::int32_t address = LibraryIntParam(c.form, PARAM_BLOCK_ADDRESS);
  std::string joined;
  // The data is converted ahead of the key group, so when both are bad the data error is the one
  // thrown.
  const Block data = HexToByte(RequireText(c.form, PARAM_DATA, joined));
  const Key key = KeyGroup(c.form);
  return c.reader.block_write_pk(address, auth_mode, key, data);
}

ZqResponse ReaderKeyWrite(const CommandContext& c) {
  const Key key = KeyGroup(c.form);
  const std::uint8_t index = ByteParam(c.form, PARAM_KEY_INDEX);
  return c.reader.reader_key_write_pk(key, index);
}

ZqResponse CardKeyWrite(const CommandContext& c) {
  const Key key = KeyGroup(c.form);
  // Elements of a braced list are evaluated left to right, which keeps the decoding order fixed.
  // Passing the same calls as ordinary function arguments would leave that order open.
  const std::array<std::uint8_t, 4> pwd = {
      ByteParam(c.form, PARAM_NEW_KEY1), ByteParam(c.form, PARAM_NEW_KEY2),
      ByteParam(c.form, PARAM_NEW_KEY3), ByteParam(c.form, PARAM_NEW_KEY4)};
  const std::array<std::uint8_t, 2> pack = {ByteParam(c.form, PARAM_NEW_KEY5),
                                            ByteParam(c.form, PARAM_NEW_KEY6)};
  const std::int32_t auth_mode = LibraryIntParam(c.form, PARAM_AUTH_MODE);
  return c.reader.card_key_write_pk(pwd, pack, auth_mode, key);
}

// 0 guards nothing, 2 guards reading and writing, anything else (normally 1) writing only.
Protection ProtectionChoice(const IntegerText& value) {
  if (IsZero(value)) return Protection::kNone;
  // The sign is tested apart from the digits, so 2 gives kReadWrite while -2 falls through to
  // kWrite, as 1 and 7 do.
  if (!value.negative && value.digits == "2") return Protection::kReadWrite;
  return Protection::kWrite;
}

ZqResponse WriteCardAccess(const CommandContext& c) {
  const Key key = KeyGroup(c.form);
  const std::int32_t auth_mode = LibraryIntParam(c.form, PARAM_AUTH_MODE);
  const Protection protection = ProtectionChoice(IntParam(c.form, PARAM_CARD_PROT));
  const std::uint8_t first_page = ByteParam(c.form, PARAM_CARD_PROT_ADDRESS);
  return c.reader.card_access_write_pk(key, auth_mode, protection, first_page);
}

// A new command needs a function with this signature and a row here. Should two rows share a name,
// the earlier one would be found.
constexpr Command kCommands[] = {
    {"OPEN_PORT", OpenPort},
    {"GET_CARD_ID_LAST_EX", CardIdLast},
    {"GET_CARD_ID_EX", CardId},
    {"GET_BLOCK_READ", BlockRead},
    {"READER_UI_SIGNAL", UiSignal},
    {"CLOSE_PORT", ClosePort},
    {"GET_QUORIN_CARD_TYPE", CardType},
    {"BLOCK_READ_PK", BlockReadPk},
    {"BLOCK_WRITE_PK", BlockWritePk},
    {"READER_KEY_WRITE", ReaderKeyWrite},
    {"CARD_KEY_WRITE", CardKeyWrite},
    {"WRITE_CARD_ACCESS", WriteCardAccess},
};

}  // namespace

const Command* FindCommand(std::string_view name) {
  // The loop variable has to be a reference: the address returned is that of the table row, which
  // lives as long as the program, and a copy would be gone on return.
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace vyk
