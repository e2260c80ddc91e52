// The simulated reader: connection state, key store, cards and field, the last detected card
// and the forced calls of a scenario. Each method is one library function without the C layer.
#ifndef VYK_SIM_READER_STATE_H_
#define VYK_SIM_READER_STATE_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "card.h"
#include "scenario.h"
#include "tolvane/c_exports.h"

namespace sim {

// The UID outputs of GetCardIdEx/GetLastCardIdEx; holds the caller's bytes on entry and is
// changed only on success or where a forced call says so.
using CardIdOutputs = tolvane::CardIdOutputs;

constexpr std::size_t kKeySlots = 32;
using KeyStore = std::array<Key, kKeySlots>;

struct NamedCard {
  std::string name;
  std::unique_ptr<Card> card;
};

constexpr int32_t kMaxLightMode = 4;
constexpr int32_t kMaxSoundMode = 5;

class ReaderState {
 public:
  // Throws std::invalid_argument when a card cannot be built (the parser prevents that).
  explicit ReaderState(const Scenario& scenario);

  // Puts the named card in the field (nullopt: none). An unknown name empties the field and
  // gives false. Memories stay as they are.
  bool SetField(const std::optional<std::string>& name);
  const std::optional<std::string>& ScenarioField() const { return scenario_field_; }
  // Whether the reader is open now, and whether the scenario's `reader` line opened it.
  bool open() const { return open_; }
  bool ScenarioOpen() const { return scenario_open_; }
  // Opens or closes the reader without a call, as a scenario reload that keeps it does.
  void SetOpen(bool open) { open_ = open; }

  int32_t Open();
  int32_t Close();
  int32_t CardId(CardIdOutputs& out);
  int32_t LastCardId(CardIdOutputs& out);
  int32_t CardType(uint8_t& type);
  int32_t ReadBlock(Block& out, int32_t address, int32_t auth_mode, const Key& key);
  int32_t WriteBlock(const Block& data, int32_t address, int32_t auth_mode, const Key& key);
  int32_t UiSignal(int32_t light_mode, int32_t sound_mode);
  int32_t StoreReaderKey(const Key& key, uint8_t index);

  // True once after a card memory or the key store changed.
  bool TakeChanges();

  // In scenario order.
  const std::vector<NamedCard>& cards() const { return cards_; }
  Card* FindCard(const std::string& name);
  const KeyStore& keys() const { return keys_; }
  // How long a call of `function` takes, in milliseconds, as the scenario's `delay` says.
  int DelayMs(tolvane::Function function) const {
    const auto found = delays_.find(function);
    return found == delays_.end() ? 0 : found->second;
  }
  // What the scenario's `hang` or `crash` makes a call of `function` do, if anything.
  std::optional<CallFault> FaultOf(tolvane::Function function) const {
    const auto found = faults_.find(function);
    return found == faults_.end() ? std::nullopt : std::optional<CallFault>(found->second);
  }
  void RestoreKeys(const KeyStore& keys) { keys_ = keys; }

 private:
  struct ForceCursor {
    ForcedCall call;
    std::size_t next = 0;
  };

  ForceCursor* Forced(tolvane::Function function);
  static int32_t NextStatus(ForceCursor& cursor);
  static int32_t ForcedCardId(ForceCursor& cursor, CardIdOutputs& out);
  // The card in the field, remembered as the last detected one; nullptr with `status` set when
  // the reader is closed or the field empty.
  Card* Detect(int32_t& status);

  bool open_;
  bool scenario_open_;
  std::vector<NamedCard> cards_;
  std::optional<std::string> scenario_field_;
  Card* field_ = nullptr;
  std::optional<CardIdentity> last_detected_;
  std::map<tolvane::Function, ForceCursor> forces_;
  std::map<tolvane::Function, int> delays_;
  std::map<tolvane::Function, CallFault> faults_;
  std::optional<int> writes_until_pull_;
  KeyStore keys_;
  bool changed_ = false;
};

}  // namespace sim

#endif  // VYK_SIM_READER_STATE_H_
