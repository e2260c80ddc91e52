#include "tolvane/card_models.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tolvane {
namespace {

// The tags' memory maps as their data sheets give them.
struct TagCase {
  CardType type;
  const char* name;
  int pages;
  int user_bytes;
  int cfg0;
  int dynamic_lock_page;  // 0: none
  std::uint8_t cc_size;
  bool blank_when_shipped;
};

constexpr TagCase kTags[] = {
    {CardType::kUl11, "ul11", 20, 48, 0x10, 0, 0x06, true},
    {CardType::kUl21, "ul21", 41, 128, 0x25, 0x24, 0x10, true},
    {CardType::kNtag213, "ntag213", 45, 144, 0x29, 0x28, 0x12, false},
    {CardType::kNtag215, "ntag215", 135, 504, 0x83, 0x82, 0x3E, false},
    {CardType::kNtag216, "ntag216", 231, 888, 0xE3, 0xE2, 0x6D, false},
};

TEST(CardModelsTest, TagMemoryMaps) {
  for (const TagCase& c : kTags) {
    SCOPED_TRACE(c.name);
    const CardModel* const model = TagModelOfCode(CodeOf(c.type));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name, c.name);
    EXPECT_EQ(model->units, c.pages);
    EXPECT_EQ((model->user_end - kFirstUserPage) * 4, c.user_bytes);
    EXPECT_EQ(model->Cfg0Page(), c.cfg0);
    EXPECT_EQ(model->Cfg1Page(), c.cfg0 + 1);
    EXPECT_EQ(model->PwdPage(), c.cfg0 + 2);
    EXPECT_EQ(model->PackPage(), c.cfg0 + 3);
    EXPECT_EQ(model->DynamicLockPage(), c.dynamic_lock_page);
    EXPECT_EQ(model->pages_per_lock_bit != 0, c.dynamic_lock_page != 0);
    EXPECT_EQ(model->cc_size, c.cc_size);
    // The data area a formatted tag announces fits its user memory.
    EXPECT_LE(model->cc_size * 8, c.user_bytes);
    EXPECT_EQ(model->BlankWhenShipped(), c.blank_when_shipped);
    EXPECT_EQ(model->sak, 0x00);
    // The dynamic lock bits (16 of them) reach the end of user memory.
    if (model->pages_per_lock_bit != 0) {
      EXPECT_GE(kFirstDynamicallyLockedPage + 16 * model->pages_per_lock_bit, model->user_end);
    }
  }
}

TEST(CardModelsTest, ClassicSectorLayouts) {
  const struct {
    CardType type;
    int blocks;
    int sectors;
    std::uint8_t sak;
  } cases[] = {{CardType::kClassic1K, 64, 16, 0x08}, {CardType::kClassic4K, 256, 40, 0x18}};
  for (const auto& c : cases) {
    const CardModel* const model = ModelOf(c.type);
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->IsTag());
    EXPECT_EQ(TagModelOfCode(model->Code()), nullptr);
    EXPECT_EQ(model->units, c.blocks);
    EXPECT_EQ(model->sectors, c.sectors);
    EXPECT_EQ(model->sak, c.sak);
    // The sectors cover the blocks one after the other, each ending with its trailer.
    int next = 0;
    for (int sector = 0; sector < model->sectors; ++sector) {
      EXPECT_EQ(FirstBlockOfSector(sector), next) << sector;
      next += BlocksOfSector(sector);
      EXPECT_EQ(TrailerOfBlock(next - 1), next - 1) << sector;
      EXPECT_EQ(TrailerOfBlock(FirstBlockOfSector(sector)), next - 1) << sector;
    }
    EXPECT_EQ(next, model->units);
  }
  const std::pair<int, int> trailers[] = {{0, 3},     {3, 3},     {4, 7},
                                          {127, 127}, {128, 143}, {255, 255}};
  for (const auto& [block, trailer] : trailers) EXPECT_EQ(TrailerOfBlock(block), trailer) << block;
}

TEST(CardModelsTest, EachCodeAndNameOnceAndFoundByBoth) {
  std::set<int> codes;
  std::set<std::string> names;
  for (const CardModel& model : kCardModels) {
    EXPECT_TRUE(codes.insert(model.Code()).second) << model.name;
    EXPECT_TRUE(names.insert(std::string(model.name)).second) << model.name;
    EXPECT_EQ(ModelOf(model.type), &model);
    EXPECT_EQ(ModelNamed(model.name), &model);
  }
  EXPECT_EQ(ModelOf(CardType::kUltralightUnknown), nullptr);
  EXPECT_EQ(ModelOfCode(0), nullptr);
  EXPECT_EQ(ModelOfCode(0xFF), nullptr);
  EXPECT_EQ(ModelNamed("NTAG213"), nullptr);
  EXPECT_EQ(ModelNamed(""), nullptr);
}

TEST(CardModelsTest, TagVersionsTellTheModelsApart) {
  std::set<std::pair<int, int>> versions;
  for (const CardModel& model : kCardModels) {
    if (!model.IsTag()) continue;
    EXPECT_TRUE(versions.insert({model.version_product, model.version_size}).second) << model.name;
    EXPECT_EQ(model.version_product, model.family == CardFamily::kNtag21x ? 0x04 : 0x03);
  }
}

}  // namespace
}  // namespace tolvane
