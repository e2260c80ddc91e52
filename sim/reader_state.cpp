#include "reader_state.h"

#include <algorithm>
#include <utility>

#include "classic_card.h"

namespace sim {

namespace {

void WriteIdentity(const CardIdentity& identity, CardIdOutputs& out) {
  out.sak = identity.sak;
  // Copies only the UID's own bytes: with a 4-byte UID the rest of the buffer keeps the caller's
  // values.
  std::copy(identity.uid.begin(), identity.uid.end(), out.uid.begin());
  out.uid_length = static_cast<uint8_t>(identity.uid.size());
}

}  // namespace

ReaderState::ReaderState(const Scenario& scenario)
    : open_(scenario.reader_open),
      scenario_open_(scenario.reader_open),
      scenario_field_(scenario.field) {
  for (const CardEntry& entry : scenario.cards) {
    cards_.push_back({entry.name, MakeCard({entry.kind, entry.uid, entry.sak})});
  }
  for (const MemoryPreset& preset : scenario.presets) {
    if (Card* card = FindCard(preset.card)) card->SetUnit(preset.address, preset.bytes);
  }
  for (const auto& [function, call] : scenario.forces) forces_[function] = ForceCursor{call};
  delays_ = scenario.delays;
  faults_ = scenario.faults;
  writes_until_pull_ = scenario.pull_at_write;
  keys_.fill(ClassicCard::kTransportKey);
  SetField(scenario_field_);
}

Card* ReaderState::FindCard(const std::string& name) {
  for (const NamedCard& named : cards_) {
    if (named.name == name) return named.card.get();
  }
  return nullptr;
}

bool ReaderState::SetField(const std::optional<std::string>& name) {
  field_ = name ? FindCard(*name) : nullptr;
  return !name || field_ != nullptr;
}

bool ReaderState::TakeChanges() { return std::exchange(changed_, false); }

ReaderState::ForceCursor* ReaderState::Forced(tolvane::Function function) {
  const auto found = forces_.find(function);
  return found == forces_.end() ? nullptr : &found->second;
}

// Plays the statuses in order and then repeats the last: a list of A, B gives A, B, B, B. The list
// must not be empty, since size() - 1 would wrap around.
int32_t ReaderState::NextStatus(ForceCursor& cursor) {
  const std::vector<int32_t>& statuses = cursor.call.statuses;
  const int32_t status = statuses[std::min(cursor.next, statuses.size() - 1)];
  if (cursor.next < statuses.size()) ++cursor.next;
  return status;
}

// Outputs are set whatever the status, so a scenario can pair a UID with an error, or a length
// with a UID it does not match.
int32_t ReaderState::ForcedCardId(ForceCursor& cursor, CardIdOutputs& out) {
  const ForcedCall& call = cursor.call;
  if (call.sak) out.sak = *call.sak;
  if (call.uid) std::copy(call.uid->begin(), call.uid->end(), out.uid.begin());
  if (call.uid_length) out.uid_length = *call.uid_length;
  return NextStatus(cursor);
}

Card* ReaderState::Detect(int32_t& status) {
  if (!open_) {
    status = tolvane::READER_PORT_NOT_OPENED;
    return nullptr;
  }
  if (field_ == nullptr) {
    status = tolvane::NO_CARD;
    return nullptr;
  }
  // A copy, so it outlives the card's stay in the field. It is taken even if the read or write
  // that follows is refused.
  last_detected_ = field_->identity();
  status = tolvane::ZQ_OK;
  return field_;
}

int32_t ReaderState::Open() {
  // A forced status leaves `open_` alone: even a forced ZQ_OK does not open the reader.
  if (ForceCursor* force = Forced(tolvane::Function::kOpen)) return NextStatus(*force);
  open_ = true;
  return tolvane::ZQ_OK;
}

int32_t ReaderState::Close() {
  if (ForceCursor* force = Forced(tolvane::Function::kClose)) return NextStatus(*force);
  if (!open_) return tolvane::READER_PORT_NOT_OPENED;
  open_ = false;
  return tolvane::ZQ_OK;
}

int32_t ReaderState::CardId(CardIdOutputs& out) {
  if (ForceCursor* force = Forced(tolvane::Function::kCardId)) return ForcedCardId(*force, out);
  int32_t status = tolvane::ZQ_OK;
  if (const Card* card = Detect(status)) WriteIdentity(card->identity(), out);
  return status;
}

int32_t ReaderState::LastCardId(CardIdOutputs& out) {
  if (ForceCursor* force = Forced(tolvane::Function::kLastCardId)) return ForcedCardId(*force, out);
  // Does not go through Detect, so it still answers after the card has left the field, and again
  // after a close and reopen.
  if (!open_) return tolvane::READER_PORT_NOT_OPENED;
  if (!last_detected_) return tolvane::NO_CARD;
  WriteIdentity(*last_detected_, out);
  return tolvane::ZQ_OK;
}

int32_t ReaderState::CardType(uint8_t& type) {
  if (ForceCursor* force = Forced(tolvane::Function::kCardType)) {
    if (force->call.type) type = *force->call.type;
    return NextStatus(*force);
  }
  int32_t status = tolvane::ZQ_OK;
  if (const Card* card = Detect(status)) type = card->info().Code();
  return status;
}

int32_t ReaderState::ReadBlock(Block& out, int32_t address, int32_t auth_mode, const Key& key) {
  if (ForceCursor* force = Forced(tolvane::Function::kReadBlock)) {
    if (force->call.data) out = *force->call.data;
    return NextStatus(*force);
  }
  int32_t status = tolvane::ZQ_OK;
  const Card* card = Detect(status);
  return card == nullptr ? status : card->Read(address, auth_mode, key, out);
}

int32_t ReaderState::WriteBlock(const Block& data, int32_t address, int32_t auth_mode,
                                const Key& key) {
  if (ForceCursor* force = Forced(tolvane::Function::kWriteBlock)) return NextStatus(*force);
  int32_t status = tolvane::ZQ_OK;
  Card* card = Detect(status);
  if (card == nullptr) return status;
  // Counts unforced writes that found a card, including those the card then refuses. With 3, two
  // writes reach the card and the third removes it. Later the count goes below zero, so a card put
  // back is not pulled again.
  if (writes_until_pull_ && --*writes_until_pull_ == 0) {
    field_ = nullptr;  // gone before the write reached it
    return tolvane::NO_CARD;
  }
  status = card->Write(address, auth_mode, key, data);
  // A refused write leaves the memory as it was, so it raises no flag.
  if (status == tolvane::ZQ_OK) changed_ = true;
  return status;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the library's arguments
int32_t ReaderState::UiSignal(int32_t light_mode, int32_t sound_mode) {
  if (ForceCursor* force = Forced(tolvane::Function::kUiSignal)) return NextStatus(*force);
  if (!open_) return tolvane::READER_PORT_NOT_OPENED;
  // Both ranges include their ends: light 0 to 4, sound 0 to 5.
  const bool light_ok = light_mode >= 0 && light_mode <= kMaxLightMode;
  const bool sound_ok = sound_mode >= 0 && sound_mode <= kMaxSoundMode;
  return light_ok && sound_ok ? tolvane::ZQ_OK : tolvane::WRONG_UI_MODE;
}

int32_t ReaderState::StoreReaderKey(const Key& key, uint8_t index) {
  if (ForceCursor* force = Forced(tolvane::Function::kStoreReaderKey)) return NextStatus(*force);
  if (!open_) return tolvane::READER_PORT_NOT_OPENED;
  if (index >= kKeySlots) return tolvane::MAX_KEY_INDEX_EXCEEDED;
  // Block reads and writes do not consult these slots; they use the key passed with the call.
  keys_[index] = key;
  changed_ = true;
  return tolvane::ZQ_OK;
}

}  // namespace sim
