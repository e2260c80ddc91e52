/*
 * Finds out whether the PC/SC rig can be used and ties a virtual card's stay in the reader to the
 * life of an object. Inserting or removing the card is followed by a blocking wait on the reader
 * state, so a test does not race the daemon. The wait opens its own context and shares nothing
 * with the transport used for the check.
 */
#include "vpcd_rig.h"

#include <PCSC/winscard.h>

#include <cstdlib>
#include <stdexcept>

#include "pcsc_reader.h"
#include "scard_transport.h"

namespace pcsc::test {

namespace {

// A PC/SC context for the life of the object.
class Context {
 public:
  Context() { ok_ = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_) == 0; }
  ~Context() {
    if (ok_) SCardReleaseContext(context_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  bool ok() const { return ok_; }
  SCARDCONTEXT get() const { return context_; }

 private:
  SCARDCONTEXT context_ = 0;
  bool ok_ = false;
};

}  // namespace

std::optional<std::string> MissingRig() {
  ScardTransport transport;
  if (transport.Establish() != kScardSuccess) return "no pcscd (scripts/ci-pcsc.sh starts one)";
  std::vector<std::string> readers;
  transport.ListReaders(readers);
  if (!ChooseReader(readers, kVirtualReader)) return "pcscd has no vpcd virtual reader";
  return std::nullopt;
}

bool RigRequired() {
  const char* value = std::getenv("VYK_PCSC_REQUIRED");
  return value != nullptr && std::string(value) == "1";
}

bool WaitForField(bool card_present, std::chrono::milliseconds limit) {
  const Context context;
  if (!context.ok()) return false;
  SCARD_READERSTATE state{};
  state.szReader = kVirtualReader;
  // Unaware makes the first call report the current state at once, so a card already in place is
  // not missed.
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative count cast to the unsigned DWORD would turn into a huge timeout.
    if (left.count() < 0) return false;
    const LONG result =
        SCardGetStatusChange(context.get(), static_cast<DWORD>(left.count()), &state, 1);
    if (result != SCARD_S_SUCCESS) return false;
    const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0 &&
                         (state.dwEventState & SCARD_STATE_MUTE) == 0;
    const bool empty = (state.dwEventState & SCARD_STATE_EMPTY) != 0;
    if (card_present ? present : empty) return true;
    // Hand the seen state back, so that the next call blocks until something differs from it.
    state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
  }
}

CardInField::CardInField(vcard::VirtualCard& card)
    : inserted_(std::make_unique<vcard::InsertedCard>(card)) {
  if (!WaitForField(true)) throw std::runtime_error("pcscd did not see the virtual card");
}

CardInField::~CardInField() {
  // Remove the card before waiting: the member would otherwise outlive this body and the wait
  // would run to its limit.
  inserted_.reset();
  WaitForField(false);
}

}  // namespace pcsc::test
