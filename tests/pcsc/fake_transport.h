// A PC/SC stand-in for the reader logic's tests: a list of readers, a virtual card in the field
// (or none), PC/SC failures and card answers scripted per call.
#ifndef VYK_TESTS_PCSC_FAKE_TRANSPORT_H_
#define VYK_TESTS_PCSC_FAKE_TRANSPORT_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transport.h"
#include "vcard/virtual_card.h"

namespace pcsc::test {

class FakeTransport : public Transport {
 public:
  std::vector<std::string> readers = {"Fake Reader 00 00", "Other Reader 00 01"};
  vcard::VirtualCard* card = nullptr;  // in the field of every reader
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
    return kScardSuccess;
  }
  ScardCode Reset() override {
    ++resets;
    if (card == nullptr) return kScardRemovedCard;
    card->PowerCycle();
    return kScardSuccess;
  }
  ScardCode Atr(Bytes& atr) override {
    if (!has_card) return kScardInvalidHandle;
    atr = card->Atr();
    return kScardSuccess;
  }
  ScardCode Transmit(const Bytes& command, Bytes& response) override {
    if (!has_card) return kScardInvalidHandle;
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
    if (has_card && reset) {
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
};

}  // namespace pcsc::test

#endif  // VYK_TESTS_PCSC_FAKE_TRANSPORT_H_
