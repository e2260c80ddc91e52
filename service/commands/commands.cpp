#include "service/commands/commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include "service/commands/ndef_commands.h"
#include "service/commands/params.h"
#include "service/form/hex_text.h"
#include "service/form/int_text.h"
#include "tolvane/card_models.h"
#include "tolvane/hex_text.h"

namespace vyk {
namespace {

using tolvane::Function;

// MIFARE Classic: authenticate with key A, and the cards' factory transport key.
constexpr AuthMode kAuthKeyA{0x60};
constexpr Key kTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

using Page = std::array<std::uint8_t, 4>;

CommandResult OpenPort(const CommandContext& c) { return StatusOnly(c.reader.Open()); }

CommandResult ClosePort(const CommandContext& c) { return StatusOnly(c.reader.Close()); }

// The UID only with ZQ_OK: whatever else the library wrote means nothing.
CommandResult UidOf(const UidResult& read) {
  if (read.status != tolvane::ZQ_OK) return StatusOnly(read.status);
  return {read.status, read.uid};
}

CommandResult CardId(const CommandContext& c) { return UidOf(c.reader.CardId()); }

CommandResult CardIdLast(const CommandContext& c) { return UidOf(c.reader.LastCardId()); }

CommandResult CardType(const CommandContext& c) {
  const CardTypeResult type = c.reader.CardType();
  return {type.status, {type.type}};
}

CommandResult UiSignal(const CommandContext& c) {
  const LightMode light{LibraryIntParam(c.form, kParamLightMode)};
  const SoundMode sound{LibraryIntParam(c.form, kParamSoundMode)};
  return StatusOnly(c.reader.UiSignal(light, sound));
}

CommandResult BlockOf(const BlockResult& read) {
  return {read.status, std::vector<std::uint8_t>(read.data.begin(), read.data.end())};
}

CommandResult BlockRead(const CommandContext& c) {
  const std::optional<std::string>& text = c.settings.block_address;
  const std::optional<IntegerText> value =
      text ? ParseIntegerText(*text) : std::optional<IntegerText>();
  if (!value) throw CommandError("'BLOCK_ADDRESS'");
  const std::optional<std::int32_t> address = ToLibraryInt(*value);
  if (!address) throw CommandError("'BLOCK_ADDRESS' is outside the 32-bit range");
  return BlockOf(c.reader.ReadBlock(BlockAddress{*address}, kAuthKeyA, kTransportKey));
}

CommandResult BlockReadPk(const CommandContext& c) {
  const AuthMode auth{LibraryIntParam(c.form, kParamAuthMode)};
  const BlockAddress block{LibraryIntParam(c.form, kParamBlockAddress)};
  const Key key = KeyGroup(c.form);
  return BlockOf(c.reader.ReadBlock(block, auth, key));
}

CommandResult BlockWritePk(const CommandContext& c) {
  const AuthMode auth{LibraryIntParam(c.form, kParamAuthMode)};
  const BlockAddress block{LibraryIntParam(c.form, kParamBlockAddress)};
  const std::optional<Block> data = DecodeHexBlock(RequireText(c.form, kParamData));
  if (!data) throw CommandError("'data' is not valid hexadecimal block data");
  const Key key = KeyGroup(c.form);
  return StatusOnly(c.reader.WriteBlock(block, auth, key, *data));
}

CommandResult ReaderKeyWrite(const CommandContext& c) {
  const Key key = KeyGroup(c.form);
  const std::uint8_t index = ByteParam(c.form, kParamKeyIndex);
  return StatusOnly(c.reader.StoreReaderKey(key, index));
}

// Tag pages are written through the block call; a whole block is handed over, the page in its
// first four bytes, so that no library reading a full block reads past it.
Status WritePage(VykReader& reader, std::int32_t page, const Page& contents, AuthMode auth,
                 const Key& key) {
  Block data{};
  std::copy(contents.begin(), contents.end(), data.begin());
  return reader.WriteBlock(BlockAddress{page}, auth, key, data);
}

// The tag's model from its card type, or the status that stops a tag write before any write.
const tolvane::CardModel* TagModel(VykReader& reader, Status& failure) {
  const CardTypeResult type = reader.CardType();
  if (type.status != tolvane::ZQ_OK) {
    failure = type.status;
    return nullptr;
  }
  const tolvane::CardModel* const model = tolvane::TagModelOfCode(type.type);
  if (model == nullptr) failure = tolvane::UNSUPPORTED_CARD_TYPE;
  return model;
}

// Both tag writes make two page writes that only make sense together. A failed first write
// stops there and is reported, so a tag is never left with half of its new configuration.

CommandResult CardKeyWrite(const CommandContext& c) {
  const Key key = KeyGroup(c.form);
  const Page password = {ByteParam(c.form, kParamNewKey1), ByteParam(c.form, kParamNewKey2),
                         ByteParam(c.form, kParamNewKey3), ByteParam(c.form, kParamNewKey4)};
  const Page pack = {ByteParam(c.form, kParamNewKey5), ByteParam(c.form, kParamNewKey6), 0, 0};
  const AuthMode auth{LibraryIntParam(c.form, kParamAuthMode)};

  Status failure = tolvane::ZQ_OK;
  const tolvane::CardModel* const model = TagModel(c.reader, failure);
  if (model == nullptr) return StatusOnly(failure);
  const Status written = WritePage(c.reader, model->PwdPage(), password, auth, key);
  if (written != tolvane::ZQ_OK) return StatusOnly(written);
  return StatusOnly(WritePage(c.reader, model->PackPage(), pack, auth, key));
}

// What the password guards from the first protected page on: 0 nothing, 2 reading and writing,
// anything else (normally 1) writing only.
enum class Protection { kNone, kWrite, kReadWrite };

// 0 guards nothing, 2 guards reading and writing, anything else (normally 1) writing only.
Protection ProtectionChoice(const IntegerText& value) {
  if (IsZero(value)) return Protection::kNone;
  // A negative 2 has the same digits, so without the sign test -2 would be taken for kReadWrite;
  // it gives kWrite.
  if (!value.negative && value.digits == "2") return Protection::kReadWrite;
  return Protection::kWrite;
}

CommandResult WriteCardAccess(const CommandContext& c) {
  const Key key = KeyGroup(c.form);
  const AuthMode auth{LibraryIntParam(c.form, kParamAuthMode)};
  const Protection protection = ProtectionChoice(IntParam(c.form, kParamProtection));
  const std::uint8_t first_page = ByteParam(c.form, kParamProtectionAddress);
  const std::uint8_t auth0 = protection == Protection::kNone ? 0xFF : first_page;
  const std::uint8_t access = protection == Protection::kReadWrite ? 0x80 : 0x00;

  Status failure = tolvane::ZQ_OK;
  const tolvane::CardModel* const model = TagModel(c.reader, failure);
  if (model == nullptr) return StatusOnly(failure);
  const Status written = WritePage(c.reader, model->Cfg0Page(), {0, 0, 0, auth0}, auth, key);
  if (written != tolvane::ZQ_OK) return StatusOnly(written);
  // The tag needs a moment between the two configuration writes.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  return StatusOnly(WritePage(c.reader, model->Cfg1Page(), {access, 0, 0, 0}, auth, key));
}

constexpr CommandKind kRead = CommandKind::kRead;
constexpr CommandKind kChange = CommandKind::kChange;
constexpr Setting kNone = Setting::kNone;

constexpr Command kCommands[] = {
    {"OPEN_PORT", "", "", kRead, kNone, {Function::kOpen}, Data::kNone, OpenPort},
    // Closing the port ends every other site's session with the reader: a change.
    {"CLOSE_PORT", "", "", kChange, kNone, {Function::kClose}, Data::kNone, ClosePort},
    {"GET_CARD_ID_EX", "", "", kRead, kNone, {Function::kCardId}, Data::kUid, CardId},
    {"GET_CARD_ID_LAST_EX", "", "", kRead, kNone, {Function::kLastCardId}, Data::kUid, CardIdLast},
    {"GET_QUORIN_CARD_TYPE",
     "",
     "",
     kRead,
     kNone,
     {Function::kCardType},
     Data::kCardType,
     CardType},
    {"READER_UI_SIGNAL",
     "iLightMode iSoundMode",
     "",
     kRead,
     kNone,
     {Function::kUiSignal},
     Data::kNone,
     UiSignal},
    {"GET_BLOCK_READ",
     "",
     "",
     kRead,
     Setting::kBlockAddress,
     {Function::kReadBlock},
     Data::kBlock,
     BlockRead},
    {"BLOCK_READ_PK",
     "authMode blockAddress key1 key2 key3 key4 key5 key6",
     "",
     kRead,
     kNone,
     {Function::kReadBlock},
     Data::kBlock,
     BlockReadPk},
    {"BLOCK_WRITE_PK",
     "authMode blockAddress data key1 key2 key3 key4 key5 key6",
     "",
     kChange,
     kNone,
     {Function::kWriteBlock},
     Data::kNone,
     BlockWritePk},
    {"READER_KEY_WRITE",
     "key1 key2 key3 key4 key5 key6 key_index",
     "",
     kChange,
     kNone,
     {Function::kStoreReaderKey},
     Data::kNone,
     ReaderKeyWrite},
    {"CARD_KEY_WRITE",
     "key1 key2 key3 key4 key5 key6 new_key1 new_key2 new_key3 new_key4 new_key5 new_key6 "
     "authMode",
     "",
     kChange,
     kNone,
     {Function::kCardType, Function::kWriteBlock},
     Data::kNone,
     CardKeyWrite},
    {"WRITE_CARD_ACCESS",
     "key1 key2 key3 key4 key5 key6 authMode protection protection_address",
     "",
     kChange,
     kNone,
     {Function::kCardType, Function::kWriteBlock},
     Data::kNone,
     WriteCardAccess},
    {"NDEF_READ",
     "",
     "authMode key1 key2 key3 key4 key5 key6",
     kRead,
     kNone,
     {Function::kCardType, Function::kReadBlock},
     Data::kMessage,
     NdefRead},
    {"NDEF_WRITE",
     "data",
     "authMode key1 key2 key3 key4 key5 key6",
     kChange,
     kNone,
     {Function::kCardType, Function::kReadBlock, Function::kWriteBlock},
     Data::kNone,
     NdefWrite},
    {"NDEF_LOCK",
     "",
     "authMode key1 key2 key3 key4 key5 key6",
     kChange,
     kNone,
     {Function::kCardType, Function::kReadBlock, Function::kWriteBlock},
     Data::kNone,
     NdefLock},
};

}  // namespace

CommandTable Commands() { return {kCommands, std::size(kCommands)}; }

// The name is compared as sent, without trimming or case folding, so "open_port" finds nothing.
// The caller has to test for null before using the row.
const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string DataText(Data data, const std::vector<std::uint8_t>& bytes) {
  switch (data) {
    case Data::kNone:
      return {};
    case Data::kCardType:
      return bytes.empty() ? std::string() : std::to_string(bytes[0]);
    case Data::kBlock:
      return tolvane::ToHex(bytes.data(), bytes.size(), tolvane::HexCase::kLower);
    case Data::kUid:
    case Data::kMessage:
      break;
  }
  return tolvane::ToHex(bytes.data(), bytes.size());
}

}  // namespace vyk
