// The watcher behind the card event streams: looks at the reader with GET_CARD_ID_EX (and, for a
// new card, GET_QUORIN_CARD_TYPE) and turns what changed into an event. It never opens or closes
// the reader port: a closed port is a `status` event like any other failure.
#ifndef VYK_SERVICE_COMMANDS_CARD_WATCHER_H_
#define VYK_SERVICE_COMMANDS_CARD_WATCHER_H_

#include <string>
#include <string_view>

#include "reader/vyk_reader.h"
#include "service/http/card_events.h"

namespace vyk {

class CardWatcher final : public CardEvents {
 public:
  // The reader must outlive the watcher; it is only called from the serving thread.
  explicit CardWatcher(VykReader& reader) : reader_(reader) {}

  // `card` for a card that was not there at the last look (a new UID), `removed` when the field
  // has become empty, `status` when the reader answers anything but ZQ_OK or NO_CARD, once per
  // change of that answer.
  CardEvent Look() override;
  CardEvent Present() const override { return present_; }
  void Forget() override;

 private:
  enum class State { kUnknown, kCard, kEmpty, kStatus, kUnavailable };

  // Records the state's event as the present one and returns it.
  CardEvent Tell(CardEvent event);

  VykReader& reader_;
  State state_ = State::kUnknown;
  std::string key_;  // the UID for kCard, the status code for kStatus
  CardEvent present_;
};

// A card as the event tells it: `type` is the decimal text of its type code, empty when it could
// not be read.
struct CardSeen {
  std::string_view uid;
  std::string_view type;
};

// The events.
CardEvent CardSeenEvent(const CardSeen& card);
CardEvent RemovedEvent();
CardEvent StatusEvent(std::string_view status, std::string_view name);

}  // namespace vyk

#endif  // VYK_SERVICE_COMMANDS_CARD_WATCHER_H_
