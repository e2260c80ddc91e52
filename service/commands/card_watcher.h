// The watcher behind the card event streams: looks at the reader with GET_CARD_ID_EX (and, for a
// new card, GET_QUORIN_CARD_TYPE) and turns what changed into an event. It never opens or closes
// the reader port: a closed port is a `status` event like any other failure.
#ifndef VYK_SERVICE_COMMANDS_CARD_WATCHER_H_
#define VYK_SERVICE_COMMANDS_CARD_WATCHER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "reader/vyk_reader.h"
#include "service/commands/reader_queue.h"
#include "service/http/card_events.h"

namespace vyk {

class CardWatcher final : public CardEvents {
 public:
  // Both must outlive the watcher; the reader is called through `jobs` only.
  CardWatcher(VykReader& reader, ReaderJobs& jobs) : reader_(reader), jobs_(jobs) {}

  // `card` for a card that was not there at the last look (a new UID), `removed` when the field
  // has become empty, `status` when the reader answers anything but ZQ_OK or NO_CARD, once per
  // change of that answer.
  void Look(std::function<void(CardEvent)> seen) override;
  CardEvent Present() const override;
  void Forget() override;

 private:
  enum class State { kUnknown, kCard, kEmpty, kStatus, kUnavailable };

  // One look, on the reader thread.
  CardEvent LookNow();
  // Records the state's event as the present one and returns it.
  CardEvent Tell(CardEvent event);

  VykReader& reader_;
  ReaderJobs& jobs_;
  mutable std::mutex mutex_;  // the state below: the looks set it, the serving thread reads it
  State state_ = State::kUnknown;
  std::string key_;  // the UID for kCard, the status code for kStatus
  CardEvent present_;
};

// A card as the event tells it: `type` is its type code, none when it could not be read.
struct CardSeen {
  std::string_view uid;
  std::optional<std::uint8_t> type;
};

// The events.
CardEvent CardSeenEvent(const CardSeen& card);
CardEvent RemovedEvent();
CardEvent StatusEvent(std::string_view status, std::string_view name);

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_CARD_WATCHER_H_
