// The virtual card's answers to the storage-card commands, as vpcd passes them on.
#include "vcard/virtual_card.h"

#include <gtest/gtest.h>

#include "bytes.h"

namespace vcard {
namespace {

std::string Answer(VirtualCard& card, const char* apdu_hex) {
  return sim::ToHex(card.Answer(*sim::ParseHex(apdu_hex)));
}

TEST(VirtualCardTest, ClassicNeedsTheSectorAuthenticated) {
  VirtualCard card({sim::CardKind::kClassic1K, {0xB5, 0x61, 0x4E, 0x90}, 0x08});
  EXPECT_EQ(sim::ToHex(card.Atr()), "3B8F8001804F0CA000000306030001000000006A");
  const std::pair<const char*, const char*> exchanges[] = {
      {"FFCA000000", "B5614E909000"},
      {"FFB0000410", "6982"},            // not authenticated
      {"FF860000050100046000", "6984"},  // no key in slot 0
      {"FF82000006FFFFFFFFFFFF", "9000"},
      {"FF82000206FFFFFFFFFFFF", "6984"},  // slots 0 and 1 only
      {"FF82200006FFFFFFFFFFFF", "6A81"},  // no non-volatile slots
      {"FF860000050100046000", "9000"},
      {"FFD600041000112233445566778899AABBCCDDEEFF", "9000"},
      {"FFB0000410", "00112233445566778899AABBCCDDEEFF9000"},
      {"FFB0000810", "6982"},        // another sector
      {"FFD6000410001122", "6700"},  // Lc says 16
      {"FF82000006000000000000", "9000"},
      {"FF860000050100046000", "6300"},    // wrong key
      {"FFB0000410", "6982"},              // and the sector is closed
      {"FF860000050100406000", "6A82"},    // block 64
      {"FF00000003D44260", "D543019000"},  // no GET_VERSION
      {"00B0000410", "6E00"},
  };
  for (const auto& [apdu, answer] : exchanges) EXPECT_EQ(Answer(card, apdu), answer) << apdu;
}

TEST(VirtualCardTest, TagVersionPasswordAndPages) {
  VirtualCard card({sim::CardKind::kNtag213, {0x04, 0x56, 0xD7, 0xAB, 0x19, 0x44, 0x48}, 0x00});
  EXPECT_EQ(sim::ToHex(card.Atr()), "3B8F8001804F0CA0000003060300030000000068");
  card.card().SetUnit(41, {0x04, 0x00, 0x00, 0x10});  // AUTH0 16
  card.card().SetUnit(43, {0x11, 0x22, 0x33, 0x44});
  card.card().SetUnit(44, {0x55, 0x66, 0x00, 0x00});
  // Each list starts after a power cycle.
  const std::vector<std::vector<std::pair<const char*, const char*>>> phases = {
      {
          {"FF00000003D44260", "D543000004040201000F039000"},
          {"FFD60004040A0B0C0D", "9000"},
          {"FFD60010040A0B0C0D", "6300"},              // protected: NAK
          {"FF00000007D4421B11223344", "D543019000"},  // halted until woken
          {"FFB0000010", "6300"},
      },
      {
          {"FF00000007D4421B11223300", "D543019000"},  // wrong password
          {"FFB0000010", "6300"},
      },
      {
          {"FF00000007D4421B11223344", "D5430055669000"},
          {"FFD60010040A0B0C0D", "9000"},
          {"FFB0001010", "0A0B0C0D0000000000000000000000009000"},
          {"FFB0002A10", "0000000000000000000000000456D70D9000"},  // PWD, PACK as zeros; wraps
          {"FFD6000104FFFFFFFF", "6300"},                          // the UID pages
      },
      {
          {"FFB0002D10", "6A82"},
          {"FF860000050100046000", "6A81"},
      },
      {
          {"FFD60010040A0B0C0D", "6300"},  // the password went with the power
      },
  };
  for (const auto& phase : phases) {
    card.PowerCycle();
    for (const auto& [apdu, answer] : phase) EXPECT_EQ(Answer(card, apdu), answer) << apdu;
  }
}

}  // namespace
}  // namespace vcard
