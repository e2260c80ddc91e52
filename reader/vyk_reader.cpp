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
using BlockRead_PKFn = std::int32_t ZQ_CALL(std::uint8_t* data, std::int32_t block_address,
                                            std::int32_t auth_mode, const std::uint8_t* key);
using BlockWrite_PKFn = std::int32_t ZQ_CALL(const std::uint8_t* data, std::int32_t block_address,
                                             std::int32_t auth_mode, const std::uint8_t* key);
using ReaderUISignalFn = std::int32_t ZQ_CALL(std::int32_t light_mode, std::int32_t sound_mode);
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

ZqResponse Result(std::int32_t status, std::string data = {}) {
  return ZqResponse(status, ZqStatus::name(status), std::move(data));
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

ZqResponse VykReader::reader_open() { return Result(Lookup<ReaderOpenFn>(kReaderOpen)()); }

ZqResponse VykReader::reader_close() { return Result(Lookup<ReaderCloseFn>(kReaderClose)()); }

ZqResponse VykReader::get_cardid_ex() { return CardIdCall(kGetCardIdEx); }

ZqResponse VykReader::get_last_cardid_ex() { return CardIdCall(kGetLastCardIdEx); }

ZqResponse VykReader::CardIdCall(Function which) {
  std::uint8_t sak = 0;
  std::array<std::uint8_t, kUidBufferSize> uid{};
  std::uint8_t uid_length = 0;
  const std::int32_t status = Lookup<GetCardIdExFn>(which)(&sak, uid.data(), &uid_length);
  const std::string& name = ZqStatus::name(status);
  if (uid_length > kMaxUidLength) {
    throw std::runtime_error("the reader reported a UID of " + std::to_string(uid_length) +
                             " bytes");
  }
  std::string text;
  if (status == ZQ_OK) text = Hex(uid.data(), uid_length, "0123456789ABCDEF");
  return ZqResponse(status, name, std::move(text));
}

std::int32_t VykReader::QueryCardType(std::uint8_t& type) {
  type = 0;
  return Lookup<GetQuorinCardTypeFn>(kGetQuorinCardType)(&type);
}

ZqResponse VykReader::get_quorin_card_type() {
  std::uint8_t type = 0;
  const std::int32_t status = QueryCardType(type);
  return Result(status, std::to_string(type));
}

ZqResponse VykReader::reader_ui_signal(std::int32_t light_mode, std::int32_t sound_mode) {
  return Result(Lookup<ReaderUISignalFn>(kReaderUISignal)(light_mode, sound_mode));
}

ZqResponse VykReader::get_block_read_pk(std::int32_t auth_mode, std::int32_t block_address,
                                        const Key& key) {
  Block data{};
  const std::int32_t status =
      Lookup<BlockRead_PKFn>(kBlockRead_PK)(data.data(), block_address, auth_mode, key.data());
  return Result(status, Hex(data.data(), data.size(), "0123456789abcdef"));
}

ZqResponse VykReader::block_write_pk(std::int32_t block_address, std::int32_t auth_mode,
                                     const Key& key, const Block& data) {
  return Result(
      Lookup<BlockWrite_PKFn>(kBlockWrite_PK)(data.data(), block_address, auth_mode, key.data()));
}

ZqResponse VykReader::reader_key_write_pk(const Key& key, std::uint8_t key_index) {
  return Result(Lookup<ReaderKeyWriteFn>(kReaderKeyWrite)(key.data(), key_index));
}

ZqResponse VykReader::get_block_read(std::int32_t block_address) {
  return get_block_read_pk(AUTH1A, block_address, kTransportKey);
}

std::int32_t VykReader::WritePage(std::int32_t page, const std::array<std::uint8_t, 4>& contents,
                                  std::int32_t auth_mode, const Key& key) {
  Block data{};
  std::copy(contents.begin(), contents.end(), data.begin());
  static_assert(sizeof(contents) == kPageSize);
  return Lookup<BlockWrite_PKFn>(kBlockWrite_PK)(data.data(), page, auth_mode, key.data());
}

// Both tag operations make two writes that only make sense together. A failed first write stops
// there and is reported, so a tag is never left with half of its new configuration.
ZqResponse VykReader::card_key_write_pk(const std::array<std::uint8_t, 4>& pwd,
                                        const std::array<std::uint8_t, 2>& pack,
                                        std::int32_t auth_mode, const Key& key) {
  std::uint8_t type = 0;
  const std::int32_t type_status = QueryCardType(type);
  if (type_status != ZQ_OK) return Result(type_status);
  const auto pages = PagesOf(type);
  if (!pages) return Result(UNSUPPORTED_CARD_TYPE);

  const std::int32_t pwd_status = WritePage(pages->pwd, pwd, auth_mode, key);
  if (pwd_status != ZQ_OK) return Result(pwd_status);
  return Result(WritePage(pages->pack, {pack[0], pack[1], 0, 0}, auth_mode, key));
}

ZqResponse VykReader::card_access_write_pk(const Key& key, std::int32_t auth_mode,
                                           Protection protection,
                                           std::uint8_t first_protected_page) {
  std::uint8_t type = 0;
  const std::int32_t type_status = QueryCardType(type);
  if (type_status != ZQ_OK) return Result(type_status);
  const auto pages = PagesOf(type);
  if (!pages) return Result(UNSUPPORTED_CARD_TYPE);

  const std::uint8_t auth0 = protection == Protection::kNone ? 0xFF : first_protected_page;
  const std::uint8_t access = protection == Protection::kReadWrite ? 0x80 : 0x00;

  const std::int32_t cfg0_status = WritePage(pages->cfg0, {0, 0, 0, auth0}, auth_mode, key);
  if (cfg0_status != ZQ_OK) return Result(cfg0_status);
  // The tag needs a moment between the two configuration writes.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  return Result(WritePage(pages->cfg1, {access, 0, 0, 0}, auth_mode, key));
}

}  // namespace vyk
