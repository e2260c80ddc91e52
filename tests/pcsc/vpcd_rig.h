// The real PC/SC rig for tests: pcscd with vpcd's virtual reader, and a virtual card of ours put
// into its field and taken out again. scripts/ci-pcsc.sh starts pcscd; without it the tests skip
// themselves, unless VYK_PCSC_REQUIRED=1 makes that a failure.
#ifndef VYK_TESTS_PCSC_VPCD_RIG_H_
#define VYK_TESTS_PCSC_VPCD_RIG_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "vcard/vpcd_link.h"

namespace pcsc::test {

// vpcd's first reader, the one listening on vcard::kVpcdPort.
constexpr const char* kVirtualReader = "Virtual PCD 00 00";

// Why the rig cannot be used (no pcscd, no virtual reader), or nothing when it can.
std::optional<std::string> MissingRig();
bool RigRequired();

// Waits with SCardGetStatusChange until the virtual reader holds a powered card (or none).
bool WaitForField(bool card_present, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A card in the virtual reader for the life of the object, with pcscd aware of it when the
// constructor returns (and of its removal when the destructor does).
class CardInField {
 public:
  explicit CardInField(vcard::VirtualCard& card);
  ~CardInField();
  CardInField(const CardInField&) = delete;
  CardInField& operator=(const CardInField&) = delete;

 private:
  std::unique_ptr<vcard::InsertedCard> inserted_;
};

}  // namespace pcsc::test

// In a fixture's SetUp: skips (or fails, when required) the test without the rig.
#define VYK_REQUIRE_PCSC_RIG()                                                   \
  do {                                                                           \
    if (const std::optional<std::string> missing = ::pcsc::test::MissingRig()) { \
      if (::pcsc::test::RigRequired()) FAIL() << *missing;                       \
      GTEST_SKIP() << *missing;                                                  \
    }                                                                            \
  } while (false)

#endif  // VYK_TESTS_PCSC_VPCD_RIG_H_
