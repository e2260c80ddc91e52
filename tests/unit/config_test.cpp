/*
 * Checks that ParseConfig turns a constants.xml text into a table keyed by each entry's key
 * attribute, and that bad text or a missing file ends in a ConfigError.
 */
#include "service/app/config.h"

#include <gtest/gtest.h>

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

TEST(ConfigTest, MissingFileIsAnError) {
  EXPECT_THROW(ReadConfigFile("/nonexistent/constants.xml"), ConfigError);
}

}  // namespace
}  // namespace vyk
