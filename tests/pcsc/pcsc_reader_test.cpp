// The reader functions' logic against a fake PC/SC with the virtual card in the field: what the
// library sends, what it reports, and how every refusal maps to a status.
#include "pcsc_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bytes.h"
#include "fake_transport.h"
#include "tag_card.h"

namespace pcsc::test {
namespace {

constexpr Key kKeyFF = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Key kOtherKey = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
// The MIFARE Classic command codes for authenticating with key A and key B. The same byte appears
// as the key type in the authenticate command that the tests check.
constexpr int32_t kKeyA = 0x60;
constexpr int32_t kKeyB = 0x61;

// The SAK is taken from the kind's own table, so a test names just the kind and the UID. The hex
// must be valid, because the parse result is dereferenced at once.
std::unique_ptr<vcard::VirtualCard> MakeCard(sim::CardKind kind, const std::string& uid_hex) {
  return std::make_unique<vcard::VirtualCard>(
      sim::CardIdentity{kind, *sim::ParseHex(uid_hex), sim::InfoOf(kind).sak});
}

// Fills from the front and leaves the rest zero: "01" gives 01 and then fifteen zero bytes. The
// hex must be valid and no longer than a block, since the copy goes by the length of the text.
Block BlockOf(const std::string& hex) {
  Block block{};
  const std::vector<uint8_t> bytes = *sim::ParseHex(hex);
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

std::string Hex(const Block& block) { return sim::ToHex(block.data(), block.size()); }

class PcscReaderTest : public ::testing::Test {
 protected:
  void Insert(sim::CardKind kind, const std::string& uid_hex) {
    std::unique_ptr<vcard::VirtualCard> next = MakeCard(kind, uid_hex);
    transport_.ChangeField(next.get());
    card_ = std::move(next);
  }
  void OpenReader() { ASSERT_EQ(reader_.Open(""), tolvane::ZQ_OK); }
  // Commands sent so far that begin with `prefix` (hex).
  int Sent(const std::string& prefix) const {
    int count = 0;
    for (const Bytes& command : card_->commands()) {
      count += sim::ToHex(command).rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
  }
  int PasswordsSent() const {
    int count = 0;
    for (const Bytes& command : card_->commands()) {
      count += sim::ToHex(command).rfind("FF00000007D4421B", 0) == 0 ? 1 : 0;
    }
    return count;
  }
  // Raw tag page contents, as a scenario's "page" line sets them.
  void SetPage(int page, const std::string& hex) {
    card_->card().SetUnit(page, *sim::ParseHex(hex));
  }

  // The card outlives the reader, whose watcher thread may still be looking at it.
  FakeTransport transport_;
  std::unique_ptr<vcard::VirtualCard> card_;
  PcscReader reader_{transport_};
};

TEST_F(PcscReaderTest, OpenChoosesTheReaderAndCloseReleasesIt) {
  // Part of a name is enough to choose a reader, and this one is second in the list, so a plain
  // choice of the first would fail here. The empty name further down takes the first.
  EXPECT_EQ(reader_.Open("Other"), tolvane::ZQ_OK);
  EXPECT_EQ(reader_.ReaderName(), "Other Reader 00 01");
  EXPECT_EQ(reader_.Open("Fake"), tolvane::ZQ_OK) << "already open: stays with its reader";
  EXPECT_EQ(reader_.ReaderName(), "Other Reader 00 01");
  EXPECT_EQ(reader_.Close(), tolvane::ZQ_OK);
  EXPECT_FALSE(transport_.has_context);
  EXPECT_EQ(reader_.Close(), tolvane::READER_PORT_NOT_OPENED);
  EXPECT_EQ(reader_.Open(""), tolvane::ZQ_OK);
  EXPECT_EQ(reader_.ReaderName(), "Fake Reader 00 00");
}

TEST_F(PcscReaderTest, OpenFailures) {
  const struct {
    ScardCode establish, list;
    std::vector<std::string> readers;
    const char* wanted;
    Status status;
    const char* problem;
  } cases[] = {
      {kScardNoService,
       kScardSuccess,
       {"R"},
       "",
       tolvane::CAN_NOT_OPEN_READER,
       "no PC/SC service is running (Linux: start pcscd; Windows: start the Smart Card service) "
       "(0x8010001D)"},
      {kScardNoMemory,
       kScardSuccess,
       {"R"},
       "",
       tolvane::READER_OPENING_ERROR,
       "the smart-card service is out of memory (0x80100006)"},
      {kScardSuccess,
       kScardNoReadersAvailable,
       {},
       "",
       tolvane::CAN_NOT_OPEN_READER,
       "no PC/SC reader is connected (0x8010002E)"},
      {kScardSuccess,
       kScardSuccess,
       {},
       "",
       tolvane::CAN_NOT_OPEN_READER,
       "no PC/SC reader is connected"},
      {kScardSuccess,
       kScardSuccess,
       {"R one", "R two"},
       "three",
       tolvane::CAN_NOT_OPEN_READER,
       "no PC/SC reader's name contains \"three\" (VYK_PCSC_READER); there are: R one, R two"},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    transport.establish_code = c.establish;
    transport.list_code = c.list;
    transport.readers = c.readers;
    PcscReader reader(transport);
    EXPECT_EQ(reader.Open(c.wanted), c.status) << c.wanted;
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(transport.has_context) << "the context is released again";
    EXPECT_EQ(reader.OpenProblem(), c.problem);
    transport.establish_code = kScardSuccess;
    transport.list_code = kScardSuccess;
    transport.readers = {"R"};
    EXPECT_EQ(reader.Open(""), tolvane::ZQ_OK);
    EXPECT_EQ(reader.OpenProblem(), "") << "an open that succeeds has no problem";
  }
}

TEST_F(PcscReaderTest, EveryCallNeedsTheOpenReader) {
  // With a card in the field, the refusals below can come only from the reader not being open.
  Insert(sim::CardKind::kClassic1K, "B5614E90");
  CardIdOutputs id;
  uint8_t type = 0;
  Block block{};
  EXPECT_EQ(reader_.CardId(id), tolvane::READER_PORT_NOT_OPENED);
  EXPECT_EQ(reader_.LastCardId(id), tolvane::READER_PORT_NOT_OPENED);
  EXPECT_EQ(reader_.CardType(type), tolvane::READER_PORT_NOT_OPENED);
  EXPECT_EQ(reader_.ReadBlock(block, 4, kKeyA, kKeyFF), tolvane::READER_PORT_NOT_OPENED);
  EXPECT_EQ(reader_.WriteBlock(block, 4, kKeyA, kKeyFF), tolvane::READER_PORT_NOT_OPENED);
  EXPECT_EQ(reader_.UiSignal(1, 1), tolvane::READER_PORT_NOT_OPENED);
  EXPECT_EQ(reader_.StoreReaderKey(kKeyFF, 0), tolvane::READER_PORT_NOT_OPENED);
  // The fake counts a connection attempt before it checks the context, so zero shows that the
  // calls were refused without trying the card.
  EXPECT_EQ(transport_.connects, 0);
}

TEST_F(PcscReaderTest, CardIdentityAndType) {
  const struct {
    sim::CardKind kind;
    const char* uid;
    uint8_t sak;
    uint8_t type;
  } cases[] = {
      {sim::CardKind::kClassic1K, "B5614E90", 0x08, 32},
      {sim::CardKind::kClassic1K, "04A10BFF112233", 0x08, 32},
      {sim::CardKind::kClassic4K, "0A0B0C0D", 0x18, 33},
      {sim::CardKind::kUl11, "04010203040506", 0x00, 2},
      {sim::CardKind::kUl21, "04010203040507", 0x00, 3},
      {sim::CardKind::kNtag213, "0456D7AB194448", 0x00, 8},
      {sim::CardKind::kNtag215, "0456D7AB194449", 0x00, 9},
      {sim::CardKind::kNtag216, "0456D7AB19444A", 0x00, 10},
  };
  OpenReader();
  for (const auto& c : cases) {
    Insert(c.kind, c.uid);
    const int connects = transport_.connects;
    CardIdOutputs id;
    ASSERT_EQ(reader_.CardId(id), tolvane::ZQ_OK) << c.uid;
    EXPECT_EQ(sim::ToHex(id.uid.data(), id.uid_length), c.uid);
    EXPECT_EQ(id.sak, c.sak) << c.uid;
    uint8_t type = 0;
    EXPECT_EQ(reader_.CardType(type), tolvane::ZQ_OK) << c.uid;
    EXPECT_EQ(type, c.type) << c.uid;
    EXPECT_EQ(reader_.CardId(id), tolvane::ZQ_OK);
    EXPECT_TRUE(transport_.has_card) << "the connection stays with the card";
    EXPECT_EQ(transport_.connects, connects + 1) << "one connection per card";
  }
}

TEST_F(PcscReaderTest, EmptyFieldAndLastCard) {
  OpenReader();
  CardIdOutputs id;
  id.uid_length = 77;
  EXPECT_EQ(reader_.LastCardId(id), tolvane::NO_CARD);
  EXPECT_EQ(reader_.CardId(id), tolvane::NO_CARD);
  EXPECT_EQ(id.uid_length, 77) << "outputs only on success";
  uint8_t type = 99;
  EXPECT_EQ(reader_.CardType(type), tolvane::NO_CARD);
  EXPECT_EQ(type, 99);
  Block block{};
  EXPECT_EQ(reader_.ReadBlock(block, 4, kKeyA, kKeyFF), tolvane::NO_CARD);
  EXPECT_EQ(reader_.WriteBlock(block, 4, kKeyA, kKeyFF), tolvane::NO_CARD);

  Insert(sim::CardKind::kClassic1K, "B5614E90");
  ASSERT_EQ(reader_.CardId(id), tolvane::ZQ_OK);
  transport_.ChangeField(nullptr);
  CardIdOutputs last;
  EXPECT_EQ(reader_.LastCardId(last), tolvane::ZQ_OK);
  EXPECT_EQ(sim::ToHex(last.uid.data(), last.uid_length), "B5614E90");
  EXPECT_EQ(last.sak, 0x08);
}

TEST_F(PcscReaderTest, ClassicBlocksWithKeys) {
  OpenReader();
  Insert(sim::CardKind::kClassic1K, "B5614E90");
  const Block data = BlockOf("00112233445566778899AABBCCDDEEFF");
  // Written with key A and read back with key B: a new card accepts FF bytes for both.
  EXPECT_EQ(reader_.WriteBlock(data, 4, kKeyA, kKeyFF), tolvane::ZQ_OK);
  Block out{};
  EXPECT_EQ(reader_.ReadBlock(out, 4, kKeyB, kKeyFF), tolvane::ZQ_OK);
  EXPECT_EQ(out, data);
  // Load key into slot 0, authenticate block 4 with key B from slot 0, read 16 bytes.
  const std::vector<Bytes>& sent = card_->commands();
  // The three commands of the read are the last in the log. The check also keeps size() - 3 below
  // from wrapping round.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sim::ToHex(sent[sent.size() - 3]), "FF82000006FFFFFFFFFFFF");
  // The five data bytes are version 01, block 00 04, key type 61 for key B and key slot 00, the
  // slot loaded just before.
  EXPECT_EQ(sim::ToHex(sent[sent.size() - 2]), "FF860000050100046100");
  EXPECT_EQ(sim::ToHex(sent.back()), "FFB0000410");

  // A trailer reads with key A as zeros.
  EXPECT_EQ(reader_.ReadBlock(out, 7, kKeyA, kKeyFF), tolvane::ZQ_OK);
  // Block 7 ends sector 1, which is blocks 4 to 7. Its layout is six bytes of key A, four of
  // access conditions and six of key B, so only the first six are hidden.
  EXPECT_EQ(Hex(out), "000000000000FF078069FFFFFFFFFFFF");
}

// Some rows break two rules at once and so fix the order of the checks. Address 64 with mode 0x62
// reports the address, so that is checked before the mode. Block 7 with a wrong key reports the
// trailer and not AUTH_ERROR, so that refusal comes before authentication. A 1K card has blocks 0
// to 63, which makes 64 the first one outside.
TEST_F(PcscReaderTest, ClassicRefusals) {
  OpenReader();
  Insert(sim::CardKind::kClassic1K, "B5614E90");
  const Block data = BlockOf("01");
  const struct {
    bool write;
    int32_t address;
    int32_t mode;
    Key key;
    Status status;
  } cases[] = {
      {false, 4, kKeyA, kOtherKey, tolvane::AUTH_ERROR},
      {true, 4, kKeyB, kOtherKey, tolvane::AUTH_ERROR},
      {false, 64, kKeyA, kKeyFF, tolvane::MAX_ADDRESS_EXCEEDED},
      {true, -1, kKeyA, kKeyFF, tolvane::MAX_ADDRESS_EXCEEDED},
      {false, 4, 0x62, kKeyFF, tolvane::PARAMETERS_ERROR},
      {true, 64, 0x62, kKeyFF, tolvane::MAX_ADDRESS_EXCEEDED},
      {true, 7, kKeyA, kOtherKey, tolvane::FORBIDEN_DIRECT_WRITE_IN_SECTOR_TRAILER},
      {true, 0, kKeyA, kKeyFF, tolvane::WRITING_ERROR},
  };
  for (const auto& c : cases) {
    // Filled beforehand so that a failed read that touched its output would show.
    Block out = BlockOf("AA");
    const Status status = c.write ? reader_.WriteBlock(data, c.address, c.mode, c.key)
                                  : reader_.ReadBlock(out, c.address, c.mode, c.key);
    EXPECT_EQ(status, c.status) << c.write << " " << c.address << " " << c.mode;
    EXPECT_EQ(Hex(out), Hex(BlockOf("AA"))) << "outputs only on success";
  }
  Block out{};
  // Block 4 was the target of the write refused for its wrong key B. The data began with 01, so a
  // block still all zero shows that it did not arrive.
  ASSERT_EQ(reader_.ReadBlock(out, 4, kKeyA, kKeyFF), tolvane::ZQ_OK);
  EXPECT_EQ(out, Block{}) << "no refused write wrote";
}

TEST_F(PcscReaderTest, TagPagesWithoutProtection) {
  OpenReader();
  Insert(sim::CardKind::kNtag213, "0456D7AB194448");
  EXPECT_EQ(reader_.WriteBlock(BlockOf("DEADBEEF77"), 4, 0, kOtherKey), tolvane::ZQ_OK);
  Block out{};
  EXPECT_EQ(reader_.ReadBlock(out, 4, 0, kOtherKey), tolvane::ZQ_OK);
  EXPECT_EQ(Hex(out), "DEADBEEF000000000000000000000000");
  EXPECT_EQ(sim::ToHex(card_->commands().back()), "FF00000005D4423A002C") << "all 45 pages at once";
  EXPECT_EQ(reader_.ReadBlock(out, 45, 0, kKeyFF), tolvane::MAX_ADDRESS_EXCEEDED);
  EXPECT_EQ(reader_.WriteBlock(BlockOf("01020304"), 45, 0, kKeyFF), tolvane::MAX_ADDRESS_EXCEEDED);
  EXPECT_EQ(reader_.WriteBlock(BlockOf("01020304"), 1, 0, kKeyFF), tolvane::WRITING_ERROR);
  EXPECT_EQ(PasswordsSent(), 0);
}

TEST_F(PcscReaderTest, TagPasswordWhereThePagesAreProtected) {
  OpenReader();
  Insert(sim::CardKind::kNtag213, "0456D7AB194448");
  // PWD 11 22 33 44, PACK 55 66, AUTH0 page 16, PROT: reading needs the password too.
  SetPage(43, "11223344");
  SetPage(44, "55660000");
  // The last byte of this page is AUTH0, 0x10 for page 16; the top bit of the first byte of the
  // next page is PROT.
  SetPage(41, "04000010");
  SetPage(42, "80050000");
  // A tag key is the four password bytes followed by the two PACK bytes expected back.
  const Key right = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  // The tag itself accepts this password, so AUTH_ERROR can come only from comparing the returned
  // PACK with the last two bytes of the key.
  const Key wrong_pack = {0x11, 0x22, 0x33, 0x44, 0x00, 0x00};
  const Key wrong_password = {0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x66};
  Block out{};
  // Below AUTH0 the tag takes the page without the password, so none is sent.
  EXPECT_EQ(reader_.WriteBlock(BlockOf("0A0B0C0D"), 8, 0, wrong_password), tolvane::ZQ_OK);
  EXPECT_EQ(reader_.ReadBlock(out, 8, 0, wrong_password), tolvane::ZQ_OK);
  EXPECT_EQ(Hex(out).substr(0, 8), "0A0B0C0D");
  EXPECT_EQ(PasswordsSent(), 0);

  const struct {
    bool write;
    int32_t page;
    Key key;
    Status status;
  } cases[] = {
      {true, 16, right, tolvane::ZQ_OK},
      {false, 16, right, tolvane::ZQ_OK},
      {false, 14, right, tolvane::ZQ_OK},  // pages 14..17 reach over AUTH0
      {true, 16, wrong_password, tolvane::AUTH_ERROR},
      {false, 14, wrong_password, tolvane::AUTH_ERROR},
      {true, 20, wrong_pack, tolvane::AUTH_ERROR},
      {false, 20, wrong_pack, tolvane::AUTH_ERROR},
  };
  for (const auto& c : cases) {
    const Status status = c.write ? reader_.WriteBlock(BlockOf("CAFEF00D"), c.page, 0, c.key)
                                  : reader_.ReadBlock(out, c.page, 0, c.key);
    EXPECT_EQ(status, c.status) << c.write << " page " << c.page << " " << sim::ToHex(c.key);
  }
  ASSERT_EQ(reader_.ReadBlock(out, 16, 0, right), tolvane::ZQ_OK);
  EXPECT_EQ(Hex(out).substr(0, 8), "CAFEF00D");
  // Reads the card's memory directly, without the reader: pages are four bytes each, so page 20
  // starts at byte 80.
  EXPECT_EQ(sim::ToHex(card_->card().memory().data() + std::size_t{20} * 4, 4), "00000000")
      << "the write with the wrong PACK did not reach page 20";
}

TEST_F(PcscReaderTest, RefusedPageWakesTheTagThenThePasswordGoes) {
  OpenReader();
  Insert(sim::CardKind::kUl11, "04010203040506");
  SetPage(18, "01020304");
  SetPage(19, "0A0B0000");
  SetPage(16, "00000004");  // AUTH0 4, PROT: reading from page 4 on needs the password
  SetPage(17, "80000000");
  const Key right = {0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B};
  Block out{};
  // A read takes four pages, here 0 to 3, and so ends just below AUTH0.
  EXPECT_EQ(reader_.ReadBlock(out, 0, 0, right), tolvane::ZQ_OK);
  EXPECT_EQ(PasswordsSent(), 0);
  EXPECT_EQ(reader_.ReadBlock(out, 4, 0, right), tolvane::ZQ_OK);
  EXPECT_EQ(PasswordsSent(), 1);
  const std::vector<Bytes>& sent = card_->commands();
  // The log ends with the refused read, the password and the same read again, so the password goes
  // out only after a refusal.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sim::ToHex(sent[sent.size() - 3]), "FFB0000410");
  // Only the first four key bytes are sent. The last two, 0A 0B, are the PACK that the tag must
  // answer with.
  EXPECT_EQ(sim::ToHex(sent[sent.size() - 2]), "FF00000007D4421B01020304");
  EXPECT_EQ(sim::ToHex(sent.back()), "FFB0000410");
}

TEST_F(PcscReaderTest, UltralightWithoutItsVersionIsNoTagWithPages) {
  OpenReader();
  Insert(sim::CardKind::kNtag213, "0456D7AB194448");
  transport_.intercept = [](const Bytes& command) -> std::optional<Bytes> {
    // 60 is the tag's GET_VERSION inside a direct-transmit frame. Just this command is refused; an
    // empty result passes any other on to the card.
    if (sim::ToHex(command) == "FF00000003D44260") return Bytes{0x6A, 0x81};
    return std::nullopt;
  };
  uint8_t type = 0;
  EXPECT_EQ(reader_.CardType(type), tolvane::ZQ_OK);
  // The same kind of card gives 8 when it answers the version command; without the answer the type
  // falls back to 1.
  EXPECT_EQ(type, 1);
  // Pages are still read and written, without any password.
  EXPECT_EQ(reader_.WriteBlock(BlockOf("01020304"), 5, 0, kKeyFF), tolvane::ZQ_OK);
  Block out{};
  EXPECT_EQ(reader_.ReadBlock(out, 5, 0, kKeyFF), tolvane::ZQ_OK);
  EXPECT_EQ(Hex(out).substr(0, 8), "01020304");
}

TEST_F(PcscReaderTest, StatusWordsAndPcscErrorsOfTheExchange) {
  OpenReader();
  Insert(sim::CardKind::kClassic1K, "B5614E90");
  // The prefix picks the step that fails: FF82 loads the key, FF86 authenticates, FFB0 reads and
  // FFD6 writes. Earlier steps still go to the virtual card. The meaning of an answer depends on
  // its step: 63 00 is a communication error on the key load, a reading error on the read and a
  // writing error on the write. A lone 90 is too short to be a status word.
  const struct {
    const char* command_prefix;  // the command answered instead of the card
    Bytes answer;
    bool write;
    Status status;
  } cases[] = {
      {"FF82", {0x63, 0x00}, false, tolvane::COMMUNICATION_ERROR},
      {"FF86", {0x69, 0x83}, false, tolvane::AUTH_ERROR},
      {"FFB0", {0x63, 0x00}, false, tolvane::READING_ERROR},
      {"FFB0", {0x69, 0x82}, false, tolvane::AUTH_ERROR},
      {"FFB0", {0x6A, 0x81}, false, tolvane::COMMAND_NOT_SUPPORTED},
      {"FFB0", {0x01, 0x02, 0x90, 0x00}, false, tolvane::READING_ERROR},  // short block
      {"FFB0", {0x90}, false, tolvane::COMMUNICATION_ERROR},
      {"FFD6", {0x63, 0x00}, true, tolvane::WRITING_ERROR},
      {"FFD6", {0x6B, 0x00}, true, tolvane::MAX_ADDRESS_EXCEEDED},
  };
  for (const auto& c : cases) {
    transport_.intercept = [&c](const Bytes& command) -> std::optional<Bytes> {
      if (sim::ToHex(command).rfind(c.command_prefix, 0) == 0) return c.answer;
      return std::nullopt;
    };
    Block out{};
    const Status status = c.write ? reader_.WriteBlock(out, 4, kKeyA, kKeyFF)
                                  : reader_.ReadBlock(out, 4, kKeyA, kKeyFF);
    EXPECT_EQ(status, c.status) << c.command_prefix << " " << sim::ToHex(c.answer);
  }
  // An empty function turns interception off, so the rows below depend on transmit_code alone.
  transport_.intercept = nullptr;
  const struct {
    ScardCode code;
    Status status;
  } errors[] = {
      {kScardRemovedCard, tolvane::NO_CARD},
      {kScardTimeout, tolvane::COMMUNICATION_ERROR},
      {kScardReaderUnavailable, tolvane::COMMUNICATION_BREAK},
      {kScardInsufficientBuffer, tolvane::BUFFER_OVERFLOW},
  };
  for (const auto& e : errors) {
    // Connect still succeeds with the card in the field, so these statuses come from the exchange,
    // NO_CARD included.
    transport_.transmit_code = e.code;
    CardIdOutputs id;
    EXPECT_EQ(reader_.CardId(id), e.status) << std::hex << e.code;
  }
}

TEST_F(PcscReaderTest, LightAndSoundOnReadersThatHaveThem) {
  // Must come before OpenReader, since the reader is chosen from this list when it opens.
  transport_.readers = {"ACS ACR122U PICC Interface 00 00"};
  OpenReader();
  EXPECT_EQ(reader_.UiSignal(1, 1), tolvane::ZQ_OK);
  ASSERT_EQ(transport_.escapes.size(), 1u);
  EXPECT_EQ(sim::ToHex(transport_.escapes[0]), "FF0040A80401010101");
  EXPECT_EQ(reader_.UiSignal(5, 0), tolvane::WRONG_UI_MODE);
  EXPECT_EQ(reader_.UiSignal(0, 6), tolvane::WRONG_UI_MODE);
  EXPECT_EQ(reader_.UiSignal(-1, 0), tolvane::WRONG_UI_MODE);
  // Still one: modes out of range are refused before an escape command is sent.
  EXPECT_EQ(transport_.escapes.size(), 1u);
  transport_.escape_code = kScardUnexpected;  // pcsc-lite: the driver has no escape
  EXPECT_EQ(reader_.UiSignal(2, 2), tolvane::COMMAND_NOT_SUPPORTED);
  transport_.escape_code = kScardSuccess;
  // Here the escape itself succeeds and the reader answers with an error, which is reported
  // differently from a driver that takes no escapes.
  transport_.escape_answer = {0x63, 0x00};
  EXPECT_EQ(reader_.UiSignal(2, 2), tolvane::COMMUNICATION_ERROR);

  // This fake keeps its default reader names and would answer an escape with 90 00, so the refusal
  // can only come from the reader's name.
  FakeTransport other;
  PcscReader plain(other);
  ASSERT_EQ(plain.Open(""), tolvane::ZQ_OK);
  EXPECT_EQ(plain.UiSignal(1, 1), tolvane::COMMAND_NOT_SUPPORTED);
  EXPECT_TRUE(other.escapes.empty()) << "no reader maker's command to another reader";
}

TEST_F(PcscReaderTest, KeyWriteKeepsTheKeyAndOffersItToTheReader) {
  OpenReader();
  // The slots are 0 to 31, so 32 is the first refused and 31 the last accepted.
  EXPECT_EQ(reader_.StoreReaderKey(kOtherKey, 32), tolvane::MAX_KEY_INDEX_EXCEEDED);
  EXPECT_EQ(reader_.StoreReaderKey(kOtherKey, 31), tolvane::ZQ_OK)
      << "no card: kept by the library";
  EXPECT_EQ(reader_.KeptKey(31), kOtherKey);
  Insert(sim::CardKind::kClassic1K, "B5614E90");
  EXPECT_EQ(reader_.StoreReaderKey(kKeyFF, 3), tolvane::ZQ_OK) << "the reader has no such slot";
  // After FF 82, the 20 asks for the reader's lasting key memory, where reading a block uses 00,
  // and 03 is the slot. ZQ_OK despite the refusal means that keeping the key in the library is
  // enough.
  EXPECT_EQ(sim::ToHex(card_->commands().back()), "FF82200306FFFFFFFFFFFF");
  EXPECT_EQ(reader_.KeptKey(3), kKeyFF);
  // A slot that was never written gives no value rather than a key of zeros.
  EXPECT_FALSE(reader_.KeptKey(4).has_value());
}

constexpr const char* kFastReadPrefix = "FF00000005D4423A";

TEST_F(PcscReaderTest, FullTagInAHandfulOfExchangesOverOneConnection) {
  OpenReader();
  Insert(sim::CardKind::kNtag216, "0456D7AB19444A");
  for (int page = 4; page < 226; ++page) SetPage(page, "0102030" + std::to_string(page % 10));
  CardIdOutputs id;
  ASSERT_EQ(reader_.CardId(id), tolvane::ZQ_OK);
  uint8_t type = 0;
  ASSERT_EQ(reader_.CardType(type), tolvane::ZQ_OK);
  for (int page = 3; page < 231; page += 4) {
    Block out{};
    ASSERT_EQ(reader_.ReadBlock(out, page, 0, kKeyFF), tolvane::ZQ_OK) << page;
    Block expected{};
    card_->card().Read(page, 0, kKeyFF, expected);
    EXPECT_EQ(Hex(out), Hex(expected)) << "page " << page;
  }
  // The UID, GET_VERSION, then 231 pages in four FAST_READs of at most 60 pages.
  EXPECT_EQ(card_->commands().size(), 6u);
  EXPECT_EQ(Sent(kFastReadPrefix), 4);
  EXPECT_EQ(sim::ToHex(card_->commands().back()), "FF00000005D4423AB4E6");
  EXPECT_EQ(transport_.connects, 1);
  EXPECT_EQ(transport_.disconnects, 0);
}

TEST_F(PcscReaderTest, ClassicAuthenticatesOncePerSectorAndKey) {
  OpenReader();
  Insert(sim::CardKind::kClassic1K, "B5614E90");
  Block out{};
  for (int block = 4; block < 64; ++block) {
    if (tolvane::TrailerOfBlock(block) == block) continue;
    ASSERT_EQ(reader_.ReadBlock(out, block, kKeyA, kKeyFF), tolvane::ZQ_OK) << block;
  }
  EXPECT_EQ(Sent("FF86"), 15) << "sectors 1 to 15";
  EXPECT_EQ(Sent("FFB0"), 45);
  // Another key or mode for the same sector authenticates again, and so does a refusal.
  ASSERT_EQ(reader_.ReadBlock(out, 62, kKeyB, kKeyFF), tolvane::ZQ_OK);
  EXPECT_EQ(reader_.ReadBlock(out, 62, kKeyB, kOtherKey), tolvane::AUTH_ERROR);
  EXPECT_EQ(Sent("FF86"), 17);
  ASSERT_EQ(reader_.ReadBlock(out, 62, kKeyB, kKeyFF), tolvane::ZQ_OK);
  EXPECT_EQ(Sent("FF86"), 18);
  EXPECT_EQ(transport_.connects, 1);
}

TEST_F(PcscReaderTest, CardSwappedWhileConnectedIsAnsweredForTheNewCard) {
  OpenReader();
  Insert(sim::CardKind::kNtag213, "0456D7AB194448");
  SetPage(4, "AAAAAAAA");
  CardIdOutputs id;
  Block out{};
  ASSERT_EQ(reader_.CardId(id), tolvane::ZQ_OK);
  ASSERT_EQ(reader_.ReadBlock(out, 4, 0, kKeyFF), tolvane::ZQ_OK);
  EXPECT_EQ(Hex(out).substr(0, 8), "AAAAAAAA");
  // Another tag of the same model, another UID and page: nothing of the first one is served.
  Insert(sim::CardKind::kNtag213, "04112233445566");
  SetPage(4, "BBBBBBBB");
  ASSERT_EQ(reader_.ReadBlock(out, 4, 0, kKeyFF), tolvane::ZQ_OK);
  EXPECT_EQ(Hex(out).substr(0, 8), "BBBBBBBB");
  ASSERT_EQ(reader_.CardId(id), tolvane::ZQ_OK);
  EXPECT_EQ(sim::ToHex(id.uid.data(), id.uid_length), "04112233445566");
  // And a Classic card after it: its own type, no tag pages.
  Insert(sim::CardKind::kClassic1K, "B5614E90");
  uint8_t type = 0;
  ASSERT_EQ(reader_.CardType(type), tolvane::ZQ_OK);
  EXPECT_EQ(type, 32);
  ASSERT_EQ(reader_.CardId(id), tolvane::ZQ_OK);
  EXPECT_EQ(sim::ToHex(id.uid.data(), id.uid_length), "B5614E90");
}

TEST_F(PcscReaderTest, WriteDropsWhatWasReadAhead) {
  OpenReader();
  Insert(sim::CardKind::kNtag213, "0456D7AB194448");
  Block out{};
  ASSERT_EQ(reader_.ReadBlock(out, 4, 0, kKeyFF), tolvane::ZQ_OK);
  ASSERT_EQ(reader_.WriteBlock(BlockOf("CAFEF00D"), 5, 0, kKeyFF), tolvane::ZQ_OK);
  ASSERT_EQ(reader_.ReadBlock(out, 4, 0, kKeyFF), tolvane::ZQ_OK);
  EXPECT_EQ(Hex(out).substr(8, 8), "CAFEF00D");
  EXPECT_EQ(Sent(kFastReadPrefix), 2) << "read again after the write";
  EXPECT_EQ(Sent("FFB0"), 0) << "the configuration came with the pages";
}

TEST_F(PcscReaderTest, TagRefusingFastReadIsReadPageByPage) {
  OpenReader();
  Insert(sim::CardKind::kNtag213, "0456D7AB194448");
  card_->SetFastRead(false);
  SetPage(8, "0A0B0C0D");
  Block out{};
  ASSERT_EQ(reader_.ReadBlock(out, 8, 0, kKeyFF), tolvane::ZQ_OK);
  EXPECT_EQ(Hex(out).substr(0, 8), "0A0B0C0D");
  ASSERT_EQ(reader_.ReadBlock(out, 12, 0, kKeyFF), tolvane::ZQ_OK);
  ASSERT_EQ(reader_.WriteBlock(BlockOf("01020304"), 9, 0, kKeyFF), tolvane::ZQ_OK);
  ASSERT_EQ(reader_.ReadBlock(out, 8, 0, kKeyFF), tolvane::ZQ_OK);
  EXPECT_EQ(Hex(out).substr(0, 16), "0A0B0C0D01020304");
  EXPECT_EQ(Sent(kFastReadPrefix), 1) << "asked once for the card";
  EXPECT_EQ(transport_.resets, 1) << "the tag halted on the refusal and was woken";
  // Same with a reader that has no pass-through frame for it.
  Insert(sim::CardKind::kNtag213, "04112233445566");
  transport_.intercept = [](const Bytes& command) -> std::optional<Bytes> {
    if (sim::ToHex(command).rfind(kFastReadPrefix, 0) == 0) return Bytes{0x6A, 0x81};
    return std::nullopt;
  };
  SetPage(8, "11223344");
  ASSERT_EQ(reader_.ReadBlock(out, 8, 0, kKeyFF), tolvane::ZQ_OK);
  EXPECT_EQ(Hex(out).substr(0, 8), "11223344");
}

TEST_F(PcscReaderTest, RemovalMidRead) {
  OpenReader();
  Insert(sim::CardKind::kNtag213, "0456D7AB194448");
  SetPage(4, "0A0B0C0D");
  std::unique_ptr<vcard::VirtualCard> taken;
  transport_.intercept = [&](const Bytes& command) -> std::optional<Bytes> {
    if (sim::ToHex(command).rfind(kFastReadPrefix, 0) != 0) return std::nullopt;
    transport_.ChangeField(nullptr);  // gone while the reader waited for the answer
    return Bytes{};
  };
  Block out = BlockOf("77");
  EXPECT_EQ(reader_.ReadBlock(out, 4, 0, kKeyFF), tolvane::NO_CARD);
  EXPECT_EQ(Hex(out), Hex(BlockOf("77")));
  transport_.intercept = nullptr;
  transport_.ChangeField(card_.get());
  ASSERT_EQ(reader_.ReadBlock(out, 4, 0, kKeyFF), tolvane::ZQ_OK);
  EXPECT_EQ(Hex(out).substr(0, 8), "0A0B0C0D");
}

TEST_F(PcscReaderTest, TheWatcherLetsGoOfACardThatLeft) {
  OpenReader();
  Insert(sim::CardKind::kClassic1K, "B5614E90");
  CardIdOutputs id;
  ASSERT_EQ(reader_.CardId(id), tolvane::ZQ_OK);
  ASSERT_TRUE(reader_.HoldsCard());
  transport_.ChangeField(nullptr);
  for (int i = 0; i < 200 && reader_.HoldsCard(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(reader_.HoldsCard()) << "no call needed";
  EXPECT_EQ(transport_.disconnects, 1);
  EXPECT_EQ(reader_.CardId(id), tolvane::NO_CARD);
  EXPECT_EQ(reader_.Close(), tolvane::ZQ_OK) << "the watcher stops";
}

}  // namespace
}  // namespace pcsc::test
