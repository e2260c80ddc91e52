// The reader functions over PC/SC: a reader chosen at opening, a card connection for each
// call, the storage-card commands for the card's model. Statuses as in status.h.
#ifndef VYK_PCSC_PCSC_READER_H_
#define VYK_PCSC_PCSC_READER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "status_table.h"
#include "storage_card.h"
#include "tolvane/bytes.h"
#include "tolvane/c_exports.h"
#include "transport.h"

namespace pcsc {

using tolvane::Block;
using tolvane::Key;

using CardIdOutputs = tolvane::CardIdOutputs;

// The reader whose name contains `wanted` (the first one when `wanted` is empty), or nothing.
std::optional<std::string> ChooseReader(const std::vector<std::string>& readers,
                                        const std::string& wanted);

// Keys ReaderKeyWrite takes: slots 0 to 31.
constexpr int kKeySlots = 32;

// One call at a time, as the service makes them. Outputs are written only on success. The
// transport outlives the reader.
class PcscReader {
 public:
  explicit PcscReader(Transport& transport) : transport_(transport) {}

  // `wanted`: text the reader's name must contain; empty takes the first reader.
  Status Open(const std::string& wanted);
  Status Close();
  Status CardId(CardIdOutputs& out);
  Status LastCardId(CardIdOutputs& out) const;
  Status CardType(uint8_t& type);
  Status ReadBlock(Block& out, int32_t address, int32_t auth_mode, const Key& key);
  // A tag page takes the first four bytes of `data`.
  Status WriteBlock(const Block& data, int32_t address, int32_t auth_mode, const Key& key);
  Status UiSignal(int32_t light_mode, int32_t sound_mode);
  Status StoreReaderKey(const Key& key, uint8_t index);

  bool IsOpen() const { return open_; }
  // Why the last Open failed, in words for the person reading the service's console (no PC/SC
  // service, no reader, none with the wanted name, which readers there are); empty when it
  // succeeded.
  const std::string& OpenProblem() const { return open_problem_; }
  const std::string& ReaderName() const { return reader_; }
  // The key ReaderKeyWrite kept for `index`, if any (the library keeps every key it is given,
  // also when the reader stored it too).
  const std::optional<Key>& KeptKey(uint8_t index) const { return keys_.at(index); }

 private:
  // Connects to the card, runs `work`, disconnects.
  template <typename Work>
  Status WithCard(Work work);
  // Sends `command`; on 90 00 `data` is the response's data, else the table's status.
  Status Exchange(Step step, const Bytes& command, Bytes& data);
  Status DetectKind(CardKind& kind);
  // DetectKind, and whether `address` is one of that card's blocks or pages
  // (MAX_ADDRESS_EXCEEDED otherwise).
  Status AddressedKind(int32_t address, const KindInfo*& info);
  std::optional<CardKind> ReadVersion();
  Status ClassicAuth(int32_t block, int32_t auth_mode, const Key& key);
  // A page command for a tag, with the password where the page needs it.
  Status TagExchange(const KindInfo& info, int32_t address, Step step, const Bytes& command,
                     const Key& key, Bytes& data);
  // Powers the card down and up within the connection (a halted tag answers again).
  Status Wake();
  Status PasswordAuth(const Key& key);

  Transport& transport_;
  bool open_ = false;
  bool reset_when_done_ = false;  // the card connection ends with a reset
  std::string reader_;
  std::string open_problem_;
  std::optional<CardIdOutputs> last_;
  std::array<std::optional<Key>, kKeySlots> keys_;
};

}  // namespace pcsc

#endif  // VYK_PCSC_PCSC_READER_H_
