#include "reader/vyk_reader.h"

#include <chrono>
#include <optional>
#include <thread>

#include "reader/zq_status.h"

namespace vyk {
namespace {

// The library's functions, as the maker exports them.
extern "C" {
using ReaderOpenFn = std::int32_t ZQ_CALL();
using ReaderCloseFn = std::int32_t ZQ_CALL();
using GetCardIdExFn = std::int32_t ZQ_CALL(std::uint8_t* sak, std::uint8_t* uid,
                                           std::uint8_t* uid_len);
using GetQuorinCardTypeFn = std::int32_t ZQ_CALL(std::uint8_t* card_type);
using BlockReadPkFn = std::int32_t ZQ_CALL(std::uint8_t* data, std::int32_t block_address,
                                           std::int32_t auth_mode, const std::uint8_t* key);
using BlockWritePkFn = std::int32_t ZQ_CALL(const std::uint8_t* data, std::int32_t block_address,
                                            std::int32_t auth_mode, const std::uint8_t* key);
using ReaderUiSignalFn = std::int32_t ZQ_CALL(std::int32_t light_mode, std::int32_t sound_mode);
using ReaderKeyWriteFn = std::int32_t ZQ_CALL(const std::uint8_t* key, std::uint8_t key_index);
}

constexpr const char* kFunctionNames[] = {"ReaderOpen",      "ReaderClose",       "GetCardIdEx",
                                          "GetLastCardIdEx", "GetQuorinCardType", "BlockRead_PK",
                                          "BlockWrite_PK",   "ReaderUISignal",    "ReaderKeyWrite"};

// ISO/IEC 14443 UIDs run to 10 bytes; only the first 9 are ever reported.
constexpr std::size_t kUidBufferSize = 10;
constexpr std::size_t kMaxUidLength = 9;
// Tag pages are written through the block call; the whole block-sized buffer is handed over so
// that no library reading a full block can read past it.
constexpr std::size_t kPageSize = 4;

constexpr Key kTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// MIFARE Classic: authenticate with key A.
constexpr AuthMode kAuthKeyA{0x60};

struct TagPages {
  std::uint8_t card_type;
  std::int32_t cfg0, cfg1, pwd, pack;
};

constexpr TagPages kTagPages[] = {
    {2, 16, 17, 18, 19},      // Ultralight EV1, 48-byte user memory
    {3, 37, 38, 39, 40},      // Ultralight EV1, 128-byte user memory
    {8, 41, 42, 43, 44},      // NTAG213
    {9, 131, 132, 133, 134},  // NTAG215
    {10, 227, 228, 229, 230}  // NTAG216
};

std::optional<TagPages> PagesOf(std::uint8_t card_type) {
  for (const TagPages& pages : kTagPages) {
    if (pages.card_type == card_type) return pages;
  }
  return std::nullopt;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count, const char* digits) {
  std::string text(count * 2, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return text;
}

constexpr std::int32_t kZqOk = 0;
constexpr std::int32_t kUnsupportedCardType = 17;

ZqResponse Result(std::int32_t status, std::string data = {}) {
  return ZqResponse{status, StatusName(status), std::move(data)};
}

}  // namespace

template <typename Fn>
Fn* VykReader::Lookup(Function which) {
  void*& slot = functions_[which];
  if (slot == nullptr) {
    if (dll_ == nullptr) throw ReaderUnavailable("no reader library is loaded on this platform");
    slot = dll_->Symbol(kFunctionNames[which]);
    if (slot == nullptr) {
      throw ReaderUnavailable(std::string("the reader library has no function ") +
                              kFunctionNames[which]);
    }
  }
  return reinterpret_cast<Fn*>(slot);
}

ZqResponse VykReader::Open() { return Result(Lookup<ReaderOpenFn>(kReaderOpen)()); }

ZqResponse VykReader::Close() { return Result(Lookup<ReaderCloseFn>(kReaderClose)()); }

ZqResponse VykReader::CardId() { return CardIdCall(kGetCardIdEx); }

ZqResponse VykReader::LastCardId() { return CardIdCall(kGetLastCardIdEx); }

ZqResponse VykReader::CardIdCall(Function which) {
  std::uint8_t sak = 0;
  std::array<std::uint8_t, kUidBufferSize> uid{};
  std::uint8_t uid_length = 0;
  const std::int32_t status = Lookup<GetCardIdExFn>(which)(&sak, uid.data(), &uid_length);
  const std::string& name = StatusName(status);
  if (uid_length > kMaxUidLength) {
    throw std::runtime_error("the reader reported a UID of " + std::to_string(uid_length) +
                             " bytes");
  }
  std::string text;
  if (status == kZqOk) text = Hex(uid.data(), uid_length, "0123456789ABCDEF");
  return ZqResponse{status, name, std::move(text)};
}

std::int32_t VykReader::QueryCardType(std::uint8_t& type) {
  type = 0;
  return Lookup<GetQuorinCardTypeFn>(kGetQuorinCardType)(&type);
}

ZqResponse VykReader::CardType() {
  std::uint8_t type = 0;
  const std::int32_t status = QueryCardType(type);
  return Result(status, std::to_string(type));
}

ZqResponse VykReader::UiSignal(LightMode light, SoundMode sound) {
  return Result(Lookup<ReaderUiSignalFn>(kReaderUiSignal)(light.value, sound.value));
}

ZqResponse VykReader::ReadBlock(BlockAddress block, AuthMode auth, const Key& key) {
  Block data{};
  const std::int32_t status =
      Lookup<BlockReadPkFn>(kBlockReadPk)(data.data(), block.value, auth.value, key.data());
  return Result(status, Hex(data.data(), data.size(), "0123456789abcdef"));
}

ZqResponse VykReader::WriteBlock(BlockAddress block, AuthMode auth, const Key& key,
                                 const Block& data) {
  return Result(
      Lookup<BlockWritePkFn>(kBlockWritePk)(data.data(), block.value, auth.value, key.data()));
}

ZqResponse VykReader::StoreReaderKey(const Key& key, std::uint8_t key_index) {
  return Result(Lookup<ReaderKeyWriteFn>(kReaderKeyWrite)(key.data(), key_index));
}

ZqResponse VykReader::ReadBlockWithTransportKey(BlockAddress block) {
  return ReadBlock(block, kAuthKeyA, kTransportKey);
}

std::int32_t VykReader::WritePage(std::int32_t page, const std::array<std::uint8_t, 4>& contents,
                                  AuthMode auth, const Key& key) {
  Block data{};
  std::copy(contents.begin(), contents.end(), data.begin());
  static_assert(sizeof(contents) == kPageSize);
  return Lookup<BlockWritePkFn>(kBlockWritePk)(data.data(), page, auth.value, key.data());
}

// Both tag operations make two writes that only make sense together. A failed first write stops
// there and is reported, so a tag is never left with half of its new configuration.
ZqResponse VykReader::WriteTagPassword(const TagPassword& password, const TagPack& pack,
                                       AuthMode auth, const Key& key) {
  std::uint8_t type = 0;
  const std::int32_t type_status = QueryCardType(type);
  if (type_status != kZqOk) return Result(type_status);
  const auto pages = PagesOf(type);
  if (!pages) return Result(kUnsupportedCardType);

  const std::int32_t pwd_status = WritePage(pages->pwd, password, auth, key);
  if (pwd_status != kZqOk) return Result(pwd_status);
  return Result(WritePage(pages->pack, {pack[0], pack[1], 0, 0}, auth, key));
}

ZqResponse VykReader::WriteTagAccess(Protection protection, std::uint8_t first_protected_page,
                                     AuthMode auth, const Key& key) {
  std::uint8_t type = 0;
  const std::int32_t type_status = QueryCardType(type);
  if (type_status != kZqOk) return Result(type_status);
  const auto pages = PagesOf(type);
  if (!pages) return Result(kUnsupportedCardType);

  const std::uint8_t auth0 = protection == Protection::kNone ? 0xFF : first_protected_page;
  const std::uint8_t access = protection == Protection::kReadWrite ? 0x80 : 0x00;

  const std::int32_t cfg0_status = WritePage(pages->cfg0, {0, 0, 0, auth0}, auth, key);
  if (cfg0_status != kZqOk) return Result(cfg0_status);
  // The tag needs a moment between the two configuration writes.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  return Result(WritePage(pages->cfg1, {access, 0, 0, 0}, auth, key));
}

}  // namespace vyk
