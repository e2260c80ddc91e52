#include "service/app/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace vyk {
namespace {

TEST(ConfigTest, ReadsEntriesByKeyAttribute) {
  const ConfigTable table = ParseConfig(
      "<?xml version=\"1.0\"?>\n"
      "<constants>\n"
      "  <a key=\"SERVER_PORT\">8080</a>\n"
      "  <b key=\"RESPONSE_TYPE\">JSON</b>\n"
      "  <c key=\"SERVER_PORT\">\n    9090\n  </c>\n"  // a later entry wins, untrimmed
      "  <d key=\"EMPTY\"/>\n"
      "  <e key=\"BLANKS\">  </e>\n"
      "  <f key=\"NESTED\">before<x key=\"INNER\">inner</x>after</f>\n"
      "  <g key=\"REFS\">a&amp;b&lt;<![CDATA[<c>]]></g>\n"
      "  <h>no key</h>\n"
      "  <!-- a comment -->\n"
      "</constants>\n");
  EXPECT_EQ(table.at("SERVER_PORT"), "\n    9090\n  ");
  EXPECT_EQ(table.at("RESPONSE_TYPE"), "JSON");
  EXPECT_EQ(table.at("EMPTY"), "");
  EXPECT_EQ(table.at("BLANKS"), "  ");
  // Only the text before the first child element counts, so "after" is left out.
  EXPECT_EQ(table.at("NESTED"), "before");
  EXPECT_EQ(table.at("REFS"), "a&b<<c>");
  EXPECT_EQ(table.count("INNER"), 0u);
  // SERVER_PORT counts once though given twice; the element without a key and the nested INNER add
  // nothing.
  EXPECT_EQ(table.size(), 6u);
}

TEST(ConfigTest, MalformedDocumentsSayWhere) {
  for (const char* text :
       {"", "<constants>", "<constants><a key=\"X\">1</b></constants>", "<a/><b/>", "not xml"}) {
    try {
      ParseConfig(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ConfigError& e) {
      // ParseConfig gets only text, yet its message must name the file to look in.
      EXPECT_NE(std::string(e.what()).find("constants.xml"), std::string::npos) << e.what();
    }
  }
}

TEST(ConfigTest, WithConfigEntryEditsTheEntryReadAndNothingElse) {
  const std::string head =
      "<?xml version=\"1.0\"?>\r\n<!-- <entry key=\"SERVER_PORT\">1</entry> -->\r\n";
  const struct {
    std::string before;
    std::string after;
  } cases[] = {
      // The text replaced; comments, quotes and line ends as they were.
      {head + "<constants>\r\n  <entry key=\"SERVER_PORT\">8080</entry>\r\n</constants>\r\n",
       head + "<constants>\r\n  <entry key=\"SERVER_PORT\">8090</entry>\r\n</constants>\r\n"},
      // The last entry is the one read; a quoted '>' is no tag end; text before a child.
      {"<c><e key='SERVER_PORT'>1</e>\n<e a=\"x>y\" key='SERVER_PORT'>\n 80 \n<n/></e></c>",
       "<c><e key='SERVER_PORT'>1</e>\n<e a=\"x>y\" key='SERVER_PORT'>8090<n/></e></c>"},
      {"<c><e key=\"SERVER_PORT\"/></c>", "<c><e key=\"SERVER_PORT\">8090</e></c>"},
      {"<c><e key=\"SERVER_PORT\"></e></c>", "<c><e key=\"SERVER_PORT\">8090</e></c>"},
      {"<c><e key=\"SERVER_PORT\">8&#48;80</e></c>", "<c><e key=\"SERVER_PORT\">8090</e></c>"},
      // None there: one added at the end of the root.
      {"<constants>\n  <entry key=\"X\">1</entry>\n</constants>\n<!-- </constants> -->",
       "<constants>\n  <entry key=\"X\">1</entry>\n  <entry key=\"SERVER_PORT\">8090</entry>\r\n"
       "</constants>\n<!-- </constants> -->"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_EQ(WithConfigEntry(c.before, "SERVER_PORT", "8090"), c.after);
    EXPECT_EQ(ParseConfig(c.after).at("SERVER_PORT"), "8090");
  }
  // What would not read back as written, and what is no configuration, change nothing.
  for (const char* text :
       {"<c/>", "<c><e key=\"SERVER_PORT\"><![CDATA[80]]></e></c>", "<c>", "<a/><b/>"}) {
    EXPECT_THROW(WithConfigEntry(text, "SERVER_PORT", "8090"), ConfigError) << text;
  }
  EXPECT_THROW(WithConfigEntry("<c><e key=\"SERVER_PORT\">1</e></c>", "SERVER_PORT", "1<x/>"),
               ConfigError);
}

// An installer's settings for a new constants.xml: written in, or refused as the service's
// start would refuse them, before anything is written.
TEST(ConfigTest, WithCheckedEntriesWritesOnlyWhatTheServiceWouldStartWith) {
  const std::string shipped =
      "<constants>\r\n  <entry key=\"SERVER_PORT\">8080</entry>\r\n"
      "  <entry key=\"ASK_NEW_ORIGINS\">yes</entry>\r\n"
      "  <!-- <entry key=\"ALLOWED_ORIGINS\">https://app.example.com</entry> -->\r\n"
      "</constants>\r\n";
  const ConfigTable till{{"ALLOWED_ORIGINS", "https://till.example, http://localhost:3000"},
                         {"ASK_NEW_ORIGINS", "no"},
                         {"SERVER_PORT", "8090"}};
  const ConfigTable written = ParseConfig(WithCheckedEntries(shipped, till));
  for (const auto& [key, value] : till) EXPECT_EQ(written.at(key), value) << key;
  EXPECT_EQ(WithCheckedEntries(shipped, {}), shipped);

  const struct {
    ConfigTable entries;
    const char* named;  // in the error
  } refused[] = {
      {{{"ALLOWED_ORIGINS", "*"}}, "ASK_NEW_ORIGINS"},  // beside the shipped "yes"
      {{{"ALLOWED_ORIGINS", "*"}, {"ASK_NEW_ORIGINS", "yes"}}, "ASK_NEW_ORIGINS"},
      {{{"ALLOWED_ORIGINS", "till.example"}}, "ALLOWED_ORIGINS"},
      {{{"ASK_NEW_ORIGINS", "maybe"}}, "ASK_NEW_ORIGINS"},
      {{{"SERVER_PORT", "70000"}}, "SERVER_PORT"},
      {{{"READER_CALL_TIMEOUT_MS", "soon"}}, "READER_CALL_TIMEOUT_MS"},
      {{{"ALLOWED_ORIGINS", "https://a.example<x/>"}}, "ALLOWED_ORIGINS"},
  };
  for (const auto& c : refused) {
    try {
      WithCheckedEntries(shipped, c.entries);
      ADD_FAILURE() << "accepted, expected a complaint about " << c.named;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
  // "*" is fine once nothing is asked.
  EXPECT_NO_THROW(
      WithCheckedEntries(shipped, {{"ALLOWED_ORIGINS", "*"}, {"ASK_NEW_ORIGINS", "no"}}));
}

TEST(ConfigTest, ReaderCallTimeoutKeepsWithinItsBounds) {
  using std::chrono::milliseconds;
  const struct {
    const char* text;  // nullptr: no entry
    milliseconds timeout;
  } cases[] = {
      {nullptr, milliseconds(10'000)},
      {"2500", milliseconds(2500)},
      {" \n 400\n ", milliseconds(400)},
      {"100", milliseconds(100)},
      {"99", milliseconds(100)},
      {"-1", milliseconds(100)},
      {"3600000", milliseconds(3'600'000)},
      {"99999999", milliseconds(3'600'000)},
  };
  for (const auto& c : cases) {
    ConfigTable config{{"SERVER_PORT", "8080"}};
    if (c.text != nullptr) config["READER_CALL_TIMEOUT_MS"] = c.text;
    EXPECT_EQ(SettingsOf(config).reader_call_timeout, c.timeout) << (c.text ? c.text : "absent");
  }
  for (const char* text : {"", "10s", "1.5", "ten"}) {
    try {
      SettingsOf({{"SERVER_PORT", "8080"}, {"READER_CALL_TIMEOUT_MS", text}});
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find("READER_CALL_TIMEOUT_MS"), std::string::npos)
          << e.what();
    }
  }
}

TEST(ConfigTest, CardPollIntervalKeepsWithinItsBounds) {
  using std::chrono::milliseconds;
  const struct {
    const char* text;  // nullptr: no entry
    milliseconds interval;
  } cases[] = {
      {nullptr, milliseconds(250)},
      {"250", milliseconds(250)},
      {" 100 ", milliseconds(100)},
      {"20", milliseconds(20)},
      {"19", milliseconds(20)},
      {"0", milliseconds(20)},
      {"-5", milliseconds(20)},
      {"3600000", milliseconds(3'600'000)},
      {"3600001", milliseconds(3'600'000)},
  };
  for (const auto& c : cases) {
    ConfigTable config{{"SERVER_PORT", "8080"}};
    if (c.text != nullptr) config["CARD_POLL_MS"] = c.text;
    EXPECT_EQ(SettingsOf(config).card_poll_interval, c.interval) << (c.text ? c.text : "absent");
  }
  for (const char* text : {"", "x", "1.5", "20ms"}) {
    try {
      SettingsOf({{"SERVER_PORT", "8080"}, {"CARD_POLL_MS", text}});
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find("CARD_POLL_MS"), std::string::npos) << e.what();
    }
  }
}

// The console names the file to edit (through the link a package puts beside the program) and the
// line: of the entry at fault, or where the document broke.
TEST(ConfigTest, ErrorsNameTheFilesFullPathAndLine) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("vyk-config-test-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "etc");
  const fs::path real = fs::canonical(dir / "etc") / "constants.xml";
  fs::create_symlink(real, dir / "constants.xml");
  const std::string head =
      "<?xml version=\"1.0\"?>\n<constants>\n  <entry key=\"SERVER_PORT\">8080</entry>\n";
  const struct {
    std::string text;
    std::string expected;  // after the path
  } cases[] = {
      {head + "  <entry key=\"CARD_POLL_MS\">\n    soon</entry>\n</constants>\n",
       " line 4: CARD_POLL_MS is not a whole number"},
      // The last entry of a key is the one read, and the one named.
      {head + "  <entry key=\"SERVER_PORT\">x</entry>\n</constants>\n",
       " line 4: SERVER_PORT is not"},
      {head + "  <entry key=\"ASK_NEW_ORIGINS\">yes</entry>\n  <entry "
              "key=\"ALLOWED_ORIGINS\">*</entry>\n</constants>\n",
       " line 4: ALLOWED_ORIGINS \"*\""},
      {head + "  <entry key=\"LISTEN_ADDRESS\">here</entry>\n\n</constants>\n",
       " line 4: LISTEN_ADDRESS"},
      {head + "  <entry key=\"RESPONSE_TYPE\">JSON</entry>\n</constantz>\n",
       " line 5: constants.xml is not well-formed"},
      {"<constants>\n</constants>\n", ": constants.xml has no SERVER_PORT entry"},
  };
  for (const auto& c : cases) {
    std::ofstream(real, std::ios::binary | std::ios::trunc) << c.text;
    const std::string path = (dir / "constants.xml").string();
    try {
      SettingsOf(ReadConfigFile(path));
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ConfigError& e) {
      EXPECT_EQ(DescribeConfigError(path, e).rfind(real.string() + c.expected, 0), 0u)
          << DescribeConfigError(path, e);
    }
  }
  fs::remove_all(dir);
}

TEST(ConfigTest, MissingFileIsAnError) {
  EXPECT_THROW(ReadConfigFile("/nonexistent/constants.xml"), ConfigError);
}

}  // namespace
}  // namespace vyk
