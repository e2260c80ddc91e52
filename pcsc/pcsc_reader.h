// The reader functions over PC/SC: a reader chosen at opening, one card connection for as long
// as the card stays, what the card told kept until it leaves, the storage-card commands for the
// card's model. Statuses as in status.h.
#ifndef VYK_PCSC_PCSC_READER_H_
#define VYK_PCSC_PCSC_READER_H_

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// Pages a FAST_READ asks for at once: 240 bytes, with the reader chip's three bytes and the status
// word within a short APDU's 256-byte answer and the PN53x's frame.
constexpr int kFastReadPages = 60;

// One call at a time, as the service makes them; a thread of the reader's own watches the field
// meanwhile and lets go of a card that left. Outputs are written only on success. The transport
// outlives the reader.
class PcscReader {
 public:
  explicit PcscReader(Transport& transport) : transport_(transport) {}
  ~PcscReader();
  PcscReader(const PcscReader&) = delete;
  PcscReader& operator=(const PcscReader&) = delete;

  // `wanted`: text the reader's name must contain; empty takes the first reader.
  Status Open(const std::string& wanted);
  Status Close();
  Status CardId(CardIdOutputs& out);
  Status LastCardId(CardIdOutputs& out);
  Status CardType(uint8_t& type);
  Status ReadBlock(Block& out, int32_t address, int32_t auth_mode, const Key& key);
  // A tag page takes the first four bytes of `data`.
  Status WriteBlock(const Block& data, int32_t address, int32_t auth_mode, const Key& key);
  Status UiSignal(int32_t light_mode, int32_t sound_mode);
  Status StoreReaderKey(const Key& key, uint8_t index);

  bool IsOpen() const { return open_; }
  // Whether the reader holds a connection to a card now.
  bool HoldsCard();
  // Why the last Open failed, in words for the person reading the service's console (no PC/SC
  // service, no reader, none with the wanted name, which readers there are); empty when it
  // succeeded.
  const std::string& OpenProblem() const { return open_problem_; }
  const std::string& ReaderName() const { return reader_; }
  // The key ReaderKeyWrite kept for `index`, if any (the library keeps every key it is given,
  // also when the reader stored it too).
  const std::optional<Key>& KeptKey(uint8_t index) const { return keys_.at(index); }

 private:
  // What the card in the field told, for as long as the connection to it lasts.
  struct CardMemory {
    Bytes atr;
    std::optional<CardIdOutputs> id;
    std::optional<CardKind> kind;
    // MIFARE Classic: the sector (its trailer block), mode and key of the authentication the
    // card holds.
    struct Auth {
      int32_t trailer;
      int32_t mode;
      Key key;
    };
    std::optional<Auth> auth;
    // Type 2 tags: pages from page 0 on, 4 bytes each, as read without a password; whether they
    // were read since the last write or authentication; whether the tag or the reader refused
    // FAST_READ.
    Bytes pages;
    bool read_ahead = false;
    bool no_fast_read = false;
    // The four configuration pages (AUTH0, ACCESS, PWD, PACK as the tag shows them), kept over
    // writes to other pages.
    std::optional<Bytes> cfg;
  };

  // Connects to the card unless the reader holds it already, runs `work`; when the card turns
  // out to have left or been reset meanwhile, connects again and runs `work` once more, so that
  // the call answers for the card in the field now.
  template <typename Work>
  Status WithCard(Work work);
  // Lets go of the card and forgets what it told.
  void Forget();
  // Sends `command`; on 90 00 `data` is the response's data, else the table's status.
  Status Exchange(Step step, const Bytes& command, Bytes& data);
  // Marks the connection lost when PC/SC says the card left or was reset.
  ScardCode Checked(ScardCode code);
  // A tag's four pages from `address` on (wrapping at the end), from memory when read ahead.
  Status TagRead(const KindInfo& info, int32_t address, const Key& key, Bytes& data);
  // Reads the tag's pages with FAST_READ, once after each connection, write or authentication;
  // a refusal leaves the pages read so far (the tag is woken again). An error of PC/SC is
  // returned.
  Status ReadAhead(const KindInfo& info);
  bool FromMemory(const KindInfo& info, int32_t address, Bytes& data) const;
  Status Configuration(const KindInfo& info, Bytes& cfg);
  // After a write to `address` or an authentication (address -1): the pages read ahead are
  // dropped, the configuration kept unless the write was to it.
  void DropPages(const KindInfo& info, int32_t address);
  // The watcher thread's work: waits on the field, forgets the card whenever one leaves or comes.
  void Watch(const std::string& reader);
  void StopWatch();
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
  std::mutex mutex_;  // one call at a time, and the watcher between them
  bool open_ = false;
  bool connected_ = false;
  bool lost_ = false;             // PC/SC said the card left or was reset during the call
  bool reset_when_done_ = false;  // the call ends with a card reset (a password, a halted tag)
  CardMemory memory_;
  std::thread watcher_;
  std::string reader_;
  std::string open_problem_;
  std::optional<CardIdOutputs> last_;
  std::array<std::optional<Key>, kKeySlots> keys_;
};

}  // namespace pcsc

#endif  // VYK_PCSC_PCSC_READER_H_
