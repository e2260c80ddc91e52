#include "simulator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "classic_card.h"
#include "temp_dir.h"

namespace sim {
namespace {

using sim_test::ReadFileText;
using sim_test::TempDir;
using sim_test::WriteFile;

constexpr Key kFactory = ClassicCard::kTransportKey;

// Splits at newlines. A final newline adds no empty line, and a last line without one is still
// returned.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The log lines without their timestamps, which must be decimal microseconds.
std::vector<std::string> Logged(const std::string& path) {
  std::vector<std::string> lines;
  for (const std::string& line : LinesOf(ReadFileText(path))) {
    std::smatch match;
    // An EXPECT does not stop the loop: a malformed line is reported and goes into the result as
    // an empty string.
    EXPECT_TRUE(std::regex_match(line, match, std::regex("[0-9]+ (.*)"))) << line;
    lines.push_back(match[1]);
  }
  return lines;
}

// GoogleTest builds a new fixture object for each test, so each has its own directory. A file does
// not exist until the test writes it through one of the helpers.
class SimulatorFiles : public testing::Test {
 protected:
  SimConfig config() const {
    return {dir_.file("scenario"), dir_.file("field"), dir_.file("log"), std::string()};
  }
  void scenario(const std::string& text) const { WriteFile(dir_.file("scenario"), text); }
  void field(const std::string& name) const { WriteFile(dir_.file("field"), name + "\n"); }
  std::vector<std::string> log() const { return Logged(dir_.file("log")); }

  TempDir dir_;
};

TEST_F(SimulatorFiles, LogsEveryCall) {
  scenario("reader open\ncard tag ntag213 uid=04A1B2C3D4E5F6\nfield tag\n");
  Simulator simulator(config());
  CardIdOutputs ids;
  uint8_t type = 0;
  Block block{};
  const Key key = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x0A};
  const Block page = {0xCA, 0xFE, 0xBA, 0xBE};
  simulator.CardId(ids);
  simulator.LastCardId(ids);
  simulator.CardType(type);
  simulator.WriteBlock(page, 4, 96, key);
  simulator.ReadBlock(block, 4, 97, key);
  // Sound 7 and key index 40 below are both out of range, to show that refused calls are logged
  // along with their status.
  simulator.UiSignal(1, 7);
  simulator.StoreReaderKey(key, 40);
  simulator.Close();
  simulator.Open();

  const std::string data = "data=CAFEBABE000000000000000000000000";
  // Inputs stand before the arrow and outputs after it, so data comes first for a write and last
  // for a read. The auth mode is logged in decimal (96 is 0x60), and the UID is padded to ten
  // bytes whatever uidlen says.
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "GetCardIdEx -> 0 sak=00 uid=04A1B2C3D4E5F6000000 uidlen=7",
                       "GetLastCardIdEx -> 0 sak=00 uid=04A1B2C3D4E5F6000000 uidlen=7",
                       "GetQuorinCardType -> 0 type=8",
                       "BlockWrite_PK block=4 auth=96 key=FFFFFFFF000A " + data + " -> 0",
                       "BlockRead_PK block=4 auth=97 key=FFFFFFFF000A -> 0 " + data,
                       "ReaderUISignal light=1 sound=7 -> 117",
                       "ReaderKeyWrite key=FFFFFFFF000A index=40 -> 7",
                       "ReaderClose -> 0",
                       "ReaderOpen -> 0",
                   }));
}

TEST_F(SimulatorFiles, RereadsAChangedScenario) {
  scenario("reader open\ncard tag ntag213\nfield none\n");
  Simulator simulator(config());
  uint8_t type = 0;
  EXPECT_EQ(simulator.CardType(type), tolvane::NO_CARD);
  // Asked twice with the file unchanged, before the rewrite below puts another card into the
  // field.
  EXPECT_EQ(simulator.CardType(type), tolvane::NO_CARD);
  scenario("reader open\ncard tag ntag213\ncard other ul21\nfield other\n");
  EXPECT_EQ(simulator.CardType(type), tolvane::ZQ_OK);
  EXPECT_EQ(type, 3);
}

TEST_F(SimulatorFiles, BrokenScenarioFailsEveryCallUntilFixed) {
  scenario("reader open\ncard tag ntag999\n");
  Simulator simulator(config());
  uint8_t type = 0;
  EXPECT_EQ(simulator.Open(), tolvane::COMMUNICATION_ERROR);
  EXPECT_EQ(simulator.CardType(type), tolvane::COMMUNICATION_ERROR);
  const std::vector<std::string> lines = log();
  // Two calls but three lines: the scenario error is logged once, ahead of the first call, and not
  // again while the file stays the same.
  ASSERT_EQ(lines.size(), 3u);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(lines[0].rfind("ERROR scenario " + dir_.file("scenario") + " line 2: ", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1], "ReaderOpen -> 1");
  EXPECT_EQ(lines[2], "GetQuorinCardType -> 1 type=0");

  scenario("reader open\ncard tag ntag213\nfield tag\n");
  EXPECT_EQ(simulator.CardType(type), tolvane::ZQ_OK);
  std::filesystem::remove(dir_.file("scenario"));
  // A configured scenario file that disappears is an error too; there is no fallback to the
  // built-in scenario.
  EXPECT_EQ(simulator.CardType(type), tolvane::COMMUNICATION_ERROR);
}

TEST_F(SimulatorFiles, FieldFileOverridesTheScenario) {
  scenario("reader open\ncard tag ntag213\ncard door classic1k\nfield tag\n");
  Simulator simulator(config());
  uint8_t type = 0;
  const Block page = {1, 2, 3, 4};
  // Written while the tag is in the field, so that the last check can tell whether its memory
  // lasted through the changes between.
  ASSERT_EQ(simulator.WriteBlock(page, 5, 0, kFactory), tolvane::ZQ_OK);

  field("door");
  EXPECT_EQ(simulator.CardType(type), tolvane::ZQ_OK);
  EXPECT_EQ(type, 32);
  field("none");
  EXPECT_EQ(simulator.CardType(type), tolvane::NO_CARD);
  field("ghost");
  // An unknown card name counts as an empty field, and the reason goes into the log.
  EXPECT_EQ(simulator.CardType(type), tolvane::NO_CARD);
  const std::vector<std::string> lines = log();
  ASSERT_GE(lines.size(), 2u);
  // The last line is the call itself, so the error logged ahead of it is the second to last.
  EXPECT_EQ(lines[lines.size() - 2].rfind("ERROR field file ", 0), 0u);

  // Without the file the scenario's field counts again, and the tag kept its page.
  std::filesystem::remove(dir_.file("field"));
  Block out{};
  ASSERT_EQ(simulator.ReadBlock(out, 5, 0, kFactory), tolvane::ZQ_OK);
  EXPECT_EQ(ToHex(out).substr(0, 8), "01020304");
}

TEST_F(SimulatorFiles, FieldFileOutlivesAScenarioChange) {
  field("door");
  scenario("reader open\ncard tag ntag213\ncard door classic1k\nfield tag\n");
  Simulator simulator(config());
  uint8_t type = 0;
  ASSERT_EQ(simulator.CardType(type), tolvane::ZQ_OK);
  EXPECT_EQ(type, 32);
  scenario("reader open\ncard tag ntag213\ncard door classic4k\nfield tag\n");
  // Code 33 needs both: the new scenario must have been read, and the field file must still win,
  // since the scenario's own field would give the tag.
  ASSERT_EQ(simulator.CardType(type), tolvane::ZQ_OK);
  EXPECT_EQ(type, 33);
}

// A second card while the service has the reader open: an edited scenario rebuilds the cards,
// and only a changed `reader` line opens or closes the reader.
TEST_F(SimulatorFiles, AScenarioEditKeepsTheReaderAsTheCallsLeftIt) {
  scenario("reader closed\ncard tag ntag213\nfield tag\n");
  Simulator simulator(config());
  uint8_t type = 0;
  ASSERT_EQ(simulator.Open(), tolvane::ZQ_OK);
  scenario("reader closed\ncard tag ntag213\ncard second ntag215\nfield second\n");
  ASSERT_EQ(simulator.CardType(type), tolvane::ZQ_OK);
  EXPECT_EQ(type, 9);
  // Through a broken scenario too.
  scenario("reader closed\ncard tag ntag999\n");
  EXPECT_EQ(simulator.CardType(type), tolvane::COMMUNICATION_ERROR);
  scenario("reader closed\ncard tag ntag213\nfield tag\n");
  EXPECT_EQ(simulator.CardType(type), tolvane::ZQ_OK);

  const struct {
    const char* reader;
    bool close_first;
    int32_t status;
  } steps[] = {
      {"reader open", false, tolvane::ZQ_OK},                  // the line changed: opens
      {"reader open", true, tolvane::READER_PORT_NOT_OPENED},  // same line: stays closed
      {"reader closed", false, tolvane::READER_PORT_NOT_OPENED},
      {"reader open", false, tolvane::ZQ_OK},
      {"reader closed", false, tolvane::READER_PORT_NOT_OPENED},  // the line changed: closes
  };
  for (const auto& step : steps) {
    if (step.close_first) {
      ASSERT_EQ(simulator.Close(), tolvane::ZQ_OK);
    }
    scenario(std::string(step.reader) + "\ncard tag ntag213\nfield tag\n# " +
             (step.close_first ? "closed" : "") + "\n");
    EXPECT_EQ(simulator.CardType(type), step.status) << step.reader;
  }
}

// scripts/sim-card.sh add, run as a person runs it, for every kind the simulator knows: the
// script offers them all, and the cards it adds come into the field of the open reader.
TEST_F(SimulatorFiles, SimCardScriptAddsEveryKind) {
  scenario("reader closed\ncard tag ntag213\nfield tag\n");
  Simulator simulator(config());
  ASSERT_EQ(simulator.Open(), tolvane::ZQ_OK);
  const std::string run = "VYK_SIM_SCENARIO='" + dir_.file("scenario") + "' VYK_SIM_FIELD='" +
                          dir_.file("field") + "' bash '" SIM_CARD_SCRIPT "' ";
  const auto output = [](const std::string& command) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    EXPECT_EQ(pclose(pipe), 0) << command << "\n" << text;
    return text;
  };

  std::string kinds;
  for (const std::string_view name : KindNames()) kinds += " " + std::string(name);
  EXPECT_NE(output(run + "list").find("kinds:" + kinds + "\n"), std::string::npos);
  for (const std::string_view name : KindNames()) {
    output(run + "add " + std::string(name));
    CardIdOutputs ids;
    uint8_t type = 0;
    ASSERT_EQ(simulator.CardId(ids), tolvane::ZQ_OK) << name;
    ASSERT_EQ(simulator.CardType(type), tolvane::ZQ_OK) << name;
    EXPECT_EQ(type, InfoOf(*KindFromName(name)).Code()) << name;
  }
  // A given UID, and a second card of a kind under a name of its own.
  output(run + "add ntag213 uid=04A1B2C3D4E5F6");
  CardIdOutputs ids;
  ASSERT_EQ(simulator.CardId(ids), tolvane::ZQ_OK);
  EXPECT_EQ(ToHex(ids.uid.data(), ids.uid_length), "04A1B2C3D4E5F6");
  EXPECT_NE(ReadFileText(dir_.file("scenario")).find("\ncard ntag213-2 ntag213 uid="),
            std::string::npos);
  output(run + "put tag");
  ASSERT_EQ(simulator.CardId(ids), tolvane::ZQ_OK);
  EXPECT_EQ(std::vector<uint8_t>(ids.uid.begin(), ids.uid.begin() + ids.uid_length),
            DefaultUid("tag", CardKind::kNtag213));
}

TEST_F(SimulatorFiles, StateFileSurvivesARestart) {
  scenario("reader open\ncard door classic1k\ncard tag ntag213\nfield door\n");
  SimConfig with_state = config();
  with_state.state_path = dir_.file("state");
  const Block data = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const Key key = {1, 2, 3, 4, 5, 6};
  {
    // The inner scope ends the first simulator before the second one starts, so the data can reach
    // it only through the state file.
    Simulator simulator(with_state);
    ASSERT_EQ(simulator.WriteBlock(data, 9, 0x60, kFactory), tolvane::ZQ_OK);
    ASSERT_EQ(simulator.StoreReaderKey(key, 3), tolvane::ZQ_OK);
  }
  EXPECT_NE(ReadFileText(with_state.state_path).find("key 3 010203040506"), std::string::npos);

  Simulator restarted(with_state);
  Block out{};
  ASSERT_EQ(restarted.ReadBlock(out, 9, 0x60, kFactory), tolvane::ZQ_OK);
  EXPECT_EQ(out, data);

  // A card whose identity changed in the scenario starts afresh.
  scenario("reader open\ncard door classic1k uid=01020304\nfield door\n");
  // The same name and kind with another UID is a different card, so the saved block 9 is not
  // carried over and reads as zeros.
  ASSERT_EQ(restarted.ReadBlock(out, 9, 0x60, kFactory), tolvane::ZQ_OK);
  EXPECT_EQ(out, Block{});
}

TEST(Simulator, BuiltInScenario) {
  // Without any paths the built-in scenario applies. It starts with the reader closed, hence the
  // refusal before Open.
  Simulator simulator(SimConfig{});
  CardIdOutputs ids;
  EXPECT_EQ(simulator.CardId(ids), tolvane::READER_PORT_NOT_OPENED);
  ASSERT_EQ(simulator.Open(), tolvane::ZQ_OK);
  ASSERT_EQ(simulator.CardId(ids), tolvane::ZQ_OK);
  // The UID buffer has a fixed size, so it is cut to uid_length before the comparison.
  EXPECT_EQ(std::vector<uint8_t>(ids.uid.begin(), ids.uid.begin() + ids.uid_length),
            DefaultUid("tag", CardKind::kNtag213));
}

}  // namespace
}  // namespace sim
