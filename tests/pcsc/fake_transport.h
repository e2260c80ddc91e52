// A PC/SC stand-in for the reader logic's tests: a list of readers, a virtual card in the field
// (or none), PC/SC failures and card answers scripted per call.
#ifndef VYK_TESTS_PCSC_FAKE_TRANSPORT_H_
#define VYK_TESTS_PCSC_FAKE_TRANSPORT_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transport.h"
#include "vcard/virtual_card.h"

namespace pcsc::test {

class FakeTransport : public Transport {
 public:
  std::vector<std::string> readers = {"Fake Reader 00 00", "Other Reader 00 01"};
  // In the field of every reader; changed with ChangeField. A connection is to the card in the
  // field when it was made: changed since, PC/SC answers that the card was removed.
  vcard::VirtualCard* card = nullptr;
  // PC/SC failures, by call.
  ScardCode establish_code = kScardSuccess;
  ScardCode list_code = kScardSuccess;
  ScardCode release_code = kScardSuccess;
  ScardCode transmit_code = kScardSuccess;
  ScardCode escape_code = kScardSuccess;
  // Answers a command in the card's place when it returns one.
  std::function<std::optional<Bytes>(const Bytes&)> intercept;
  Bytes escape_answer = {0x90, 0x00};

  // What happened.
  bool has_context = false;
  bool has_card = false;
  std::string connected_reader;
  std::vector<Bytes> escapes;
  int resets = 0;
  int connects = 0;
  int disconnects = 0;

  // Puts `next` in the field (nullptr: none) and tells a waiting WaitForField.
  void ChangeField(vcard::VirtualCard* next) {
    const std::lock_guard<std::mutex> lock(field_mutex_);
    card = next;
    ++field_events_;
    field_changed_.notify_all();
  }

  ScardCode Establish() override {
    if (establish_code == kScardSuccess) has_context = true;
    return establish_code;
  }
  ScardCode Release() override {
    has_card = false;
    has_context = false;
    return release_code;
  }
  ScardCode ListReaders(std::vector<std::string>& out) override {
    out = readers;
    return list_code;
  }
  ScardCode Connect(const std::string& reader) override {
    ++connects;
    if (!has_context) return kScardInvalidHandle;
    if (card == nullptr) return kScardNoSmartcard;
    connected_reader = reader;
    has_card = true;
    connected_event_ = field_events_;
    return kScardSuccess;
  }
  ScardCode Reset() override {
    ++resets;
    if (card == nullptr || Swapped()) return kScardRemovedCard;
    card->PowerCycle();
    return kScardSuccess;
  }
  ScardCode Atr(Bytes& atr) override {
    if (!has_card) return kScardInvalidHandle;
    // The reader's watcher asks this too, while a test may be changing the field.
    const std::lock_guard<std::mutex> lock(field_mutex_);
    if (field_events_ != connected_event_) return kScardRemovedCard;
    atr = card->Atr();
    return kScardSuccess;
  }
  ScardCode Transmit(const Bytes& command, Bytes& response) override {
    if (!has_card) return kScardInvalidHandle;
    if (Swapped()) return kScardRemovedCard;
    if (transmit_code != kScardSuccess) return transmit_code;
    if (intercept) {
      if (std::optional<Bytes> answer = intercept(command)) {
        response = *answer;
        return kScardSuccess;
      }
    }
    response = card->Answer(command);
    return kScardSuccess;
  }
  ScardCode Disconnect(bool reset) override {
    if (has_card) ++disconnects;
    if (has_card && reset && !Swapped()) {
      ++resets;
      card->PowerCycle();
    }
    has_card = false;
    return kScardSuccess;
  }
  ScardCode Escape(const std::string& /*reader*/, const Bytes& command, Bytes& response) override {
    escapes.push_back(command);
    if (escape_code != kScardSuccess) return escape_code;
    response = escape_answer;
    return kScardSuccess;
  }
  ScardCode WaitForField(const std::string& /*reader*/, uint32_t& state) override {
    std::unique_lock<std::mutex> lock(field_mutex_);
    const auto now = [this] {
      return static_cast<uint32_t>(field_events_) << 16 | (card != nullptr ? kFieldPresent : 0);
    };
    field_changed_.wait(lock, [&] { return cancelled_ || now() != state; });
    if (cancelled_) return kScardCancelled;
    state = now();
    return kScardSuccess;
  }
  void CancelWait() override {
    const std::lock_guard<std::mutex> lock(field_mutex_);
    cancelled_ = true;
    field_changed_.notify_all();
  }

 private:
  // A connection is to the card of the field change it was made after.
  bool Swapped() {
    const std::lock_guard<std::mutex> lock(field_mutex_);
    return field_events_ != connected_event_;
  }
  int connected_event_ = 0;
  std::mutex field_mutex_;
  std::condition_variable field_changed_;
  int field_events_ = 0;
  bool cancelled_ = false;
};

}  // namespace pcsc::test

#endif  // VYK_TESTS_PCSC_FAKE_TRANSPORT_H_
