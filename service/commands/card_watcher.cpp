#include "service/commands/card_watcher.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "tolvane/hex_text.h"
#include "tolvane/status.h"

namespace vyk {

CardEvent CardSeenEvent(const CardSeen& card) {
  std::string data = "{\"uid\":\"" + std::string(card.uid) + "\"";
  if (card.type) data += ",\"type\":" + std::to_string(*card.type);
  return {"card", data + "}"};
}

CardEvent RemovedEvent() { return {"removed", "{}"}; }

CardEvent StatusEvent(std::string_view status, std::string_view name) {
  return {"status",
          "{\"zqStatus\":\"" + std::string(status) + "\",\"zqMsg\":\"" + std::string(name) + "\"}"};
}

void CardWatcher::Look(std::function<void(CardEvent)> seen) {
  const bool taken = jobs_.Post([this, seen] { seen(LookNow()); });
  if (!taken) seen({});  // the reader has enough to do: the next look will tell
}

CardEvent CardWatcher::Present() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return present_;
}

// The library calls run without the lock: Present, on the serving thread, never waits on them.
CardEvent CardWatcher::LookNow() {
  UidResult card{};
  const std::string* name = nullptr;
  try {
    card = reader_.CardId();
    name = &tolvane::StatusName(card.status);
  } catch (const std::exception&) {
    // No library, one without the function, or a status without a name: nothing that a status
    // name could tell.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kUnavailable) return {};
    state_ = State::kUnavailable;
    return Tell(StatusEvent("", "READER_UNAVAILABLE"));
  }
  if (card.status == tolvane::ZQ_OK) {
    std::string uid = tolvane::ToHex(card.uid.data(), card.uid.size());
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (state_ == State::kCard && key_ == uid) return {};
    }
    std::optional<std::uint8_t> type;
    try {
      const CardTypeResult answer = reader_.CardType();
      if (answer.status == tolvane::ZQ_OK) type = answer.type;
    } catch (const std::exception&) {
      // The type is left out, as when the call fails.
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::kCard;
    key_ = std::move(uid);
    return Tell(CardSeenEvent({key_, type}));
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (card.status == tolvane::NO_CARD) {
    if (state_ == State::kEmpty) return {};
    state_ = State::kEmpty;
    return Tell(RemovedEvent());
  }
  std::string status = std::to_string(card.status);
  if (state_ == State::kStatus && key_ == status) return {};
  state_ = State::kStatus;
  key_ = std::move(status);
  return Tell(StatusEvent(key_, *name));
}

CardEvent CardWatcher::Tell(CardEvent event) {
  present_ = event;
  return event;
}

void CardWatcher::Forget() {
  const std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::kUnknown;
  key_.clear();
  present_ = {};
}

}  // namespace vyk
