#include "service/app/config.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <pugixml.hpp>

#include "service/form/int_text.h"
#include "service/util/blanks.h"
#include "service/util/console.h"

namespace vyk {
namespace {

// Keep white-space-only text too: a value of blanks is a value, not an empty one.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

// Joins text and CDATA up to the first child element: "ab<i>c</i>d" gives "ab". An element with no
// text gives an empty string.
std::string TextBeforeFirstElement(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) break;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  }
  return text;
}

// Looks only at the root's direct children and ignores their element names; an entry counts when
// it has a `key` attribute.
ConfigTable FromDocument(const pugi::xml_document& doc) {
  ConfigTable table;
  const pugi::xml_node root = doc.document_element();
  for (pugi::xml_node entry = root.first_child(); entry; entry = entry.next_sibling()) {
    if (entry.type() != pugi::node_element) continue;
    const pugi::xml_attribute key = entry.attribute("key");
    if (!key) continue;
    // A repeated key overwrites the earlier entry, so the last one in the file wins.
    table[key.value()] = TextBeforeFirstElement(entry);
  }
  return table;
}

// Keeps an absent key (nothing) apart from a key with empty text (an empty string).
std::optional<std::string> ConfigValue(const ConfigTable& config, std::string_view key) {
  const std::string* value = FindConfig(config, key);
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

// The line (from 1) that the byte at `offset` of `text` is on.
std::size_t LineAt(std::string_view text, std::ptrdiff_t offset) {
  const std::size_t end =
      std::min(text.size(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)));
  return 1 + static_cast<std::size_t>(
                 std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

void Load(pugi::xml_document& doc, std::string_view xml, unsigned options = kParseOptions) {
  const pugi::xml_parse_result result = doc.load_buffer(xml.data(), xml.size(), options);
  if (!result) {
    const std::size_t line = LineAt(xml, result.offset);
    throw ConfigError(std::string("constants.xml is not well-formed: ") + result.description() +
                          " (line " + std::to_string(line) + ")",
                      line);
  }
  // pugixml takes a run of elements as a fragment; an XML document has exactly one root.
  int roots = 0;
  for (const pugi::xml_node& node : doc.children()) roots += node.type() == pugi::node_element;
  if (roots != 1) throw ConfigError("constants.xml must have exactly one root element");
}

// Where the start tag whose name begins at `name` ends: its '>' (attribute values may hold one).
std::size_t StartTagEnd(std::string_view xml, std::size_t name) {
  char quote = 0;
  for (std::size_t at = name; at < xml.size(); ++at) {
    const char c = xml[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at;
    }
  }
  return std::string_view::npos;  // not after a successful parse
}

std::chrono::milliseconds CardPollInterval(const ConfigTable& config) {
  constexpr std::chrono::milliseconds kDefault{250};
  constexpr std::int64_t kShortest = 20;
  constexpr std::int64_t kLongest = 3'600'000;  // an hour: beyond, nobody is watching
  const std::string* text = FindConfig(config, "CARD_POLL_MS");
  if (text == nullptr) return kDefault;
  const std::optional<IntegerText> value = ParseIntegerText(*text);
  const std::optional<std::int64_t> ms = value ? ToInt64(*value) : std::nullopt;
  if (!ms) throw ConfigError("CARD_POLL_MS is not a whole number of milliseconds", "CARD_POLL_MS");
  return std::chrono::milliseconds{std::clamp(*ms, kShortest, kLongest)};
}

std::chrono::milliseconds ReaderCallTimeout(const ConfigTable& config) {
  constexpr std::chrono::milliseconds kDefault{10'000};
  // Below it, an ordinary call on a busy machine would be taken for a hung one.
  constexpr std::int64_t kShortest = 100;
  constexpr std::int64_t kLongest = 3'600'000;
  const std::string* text = FindConfig(config, "READER_CALL_TIMEOUT_MS");
  if (text == nullptr) return kDefault;
  const std::optional<IntegerText> value = ParseIntegerText(*text);
  const std::optional<std::int64_t> ms = value ? ToInt64(*value) : std::nullopt;
  if (!ms) throw ConfigError("READER_CALL_TIMEOUT_MS is not a whole number of milliseconds");
  return std::chrono::milliseconds{std::clamp(*ms, kShortest, kLongest)};
}

bool AskNewOrigins(const ConfigTable& config) {
  const std::string* text = FindConfig(config, "ASK_NEW_ORIGINS");
  if (text == nullptr) return false;
  const std::string_view value = TrimAsciiSpace(*text);
  if (value != "yes" && value != "no") {
    throw ConfigError("ASK_NEW_ORIGINS \"" + EscapeForLog(*text) + "\" is not yes or no",
                      "ASK_NEW_ORIGINS");
  }
  return value == "yes";
}

std::string OriginsFile(const ConfigTable& config) {
  const std::string* text = FindConfig(config, "ORIGINS_FILE");
  if (text == nullptr) return "origins.txt";
  std::string file(TrimAsciiSpace(*text));
  if (file.empty()) throw ConfigError("ORIGINS_FILE is empty", "ORIGINS_FILE");
  return file;
}

}  // namespace

ConfigTable ParseConfig(std::string_view xml) {
  pugi::xml_document doc;
  Load(doc, xml);
  return FromDocument(doc);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): document, key, value, as in the table
std::string WithConfigEntry(std::string_view xml, std::string_view key, std::string_view value) {
  // Comments and processing instructions as nodes too, so that what follows the root is known.
  pugi::xml_document doc;
  Load(doc, xml, kParseOptions | pugi::parse_comments | pugi::parse_pi);
  const pugi::xml_node root = doc.document_element();
  // The entry ParseConfig takes: the last one with the key.
  pugi::xml_node entry;
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && child.attribute("key").value() == key) entry = child;
  }
  // The parser's offsets are those of `xml`: its text is edited where they point.
  std::string text(xml);
  if (entry) {
    const std::size_t tag_end = StartTagEnd(xml, static_cast<std::size_t>(entry.offset_debug()));
    if (xml[tag_end - 1] == '/') {
      text.replace(tag_end - 1, 2, ">" + std::string(value) + "</" + entry.name() + ">");
    } else {
      const std::size_t start = tag_end + 1;
      text.replace(start, xml.find('<', start) - start, value);
    }
  } else {
    // The root's end tag comes before whatever follows the root.
    const pugi::xml_node after = root.next_sibling();
    const std::size_t close =
        xml.rfind("</" + std::string(root.name()),
                  after ? static_cast<std::size_t>(after.offset_debug()) : std::string_view::npos);
    if (close == std::string_view::npos) {
      throw ConfigError("constants.xml's root element has no end tag to add " + std::string(key) +
                        " before");
    }
    text.insert(close,
                "  <entry key=\"" + std::string(key) + "\">" + std::string(value) + "</entry>\r\n");
  }
  const ConfigTable written = ParseConfig(text);
  const std::string* read_back = FindConfig(written, key);
  if (read_back == nullptr || *read_back != value) {
    throw ConfigError("cannot write " + std::string(key) + " into constants.xml as plain text");
  }
  return text;
}

std::string WithCheckedEntries(std::string_view xml, const ConfigTable& entries) {
  std::string text(xml);
  for (const auto& [key, value] : entries) text = WithConfigEntry(text, key, value);
  SettingsOf(ParseConfig(text));
  return text;
}

namespace {

std::optional<std::string> FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The line of the entry ParseConfig takes for `key` (the last one) in `xml`, or 0.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): document, key, as in WithConfigEntry
std::size_t EntryLine(std::string_view xml, std::string_view key) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), kParseOptions)) return 0;
  std::ptrdiff_t offset = -1;
  for (pugi::xml_node child = doc.document_element().first_child(); child;
       child = child.next_sibling()) {
    if (child.type() == pugi::node_element && child.attribute("key").value() == key) {
      offset = child.offset_debug();
    }
  }
  return offset < 0 ? 0 : LineAt(xml, offset);
}

}  // namespace

ConfigTable ReadConfigFile(const std::string& path) {
  const std::optional<std::string> text = FileText(path);
  if (!text) throw ConfigError("cannot open " + path);
  return ParseConfig(*text);
}

std::string DescribeConfigError(const std::string& path, const ConfigError& error) {
  std::error_code ignored;
  const std::filesystem::path full =
      std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
  std::size_t line = error.line();
  if (line == 0 && !error.key().empty()) {
    const std::optional<std::string> text = FileText(path);
    if (text) line = EntryLine(*text, error.key());
  }
  std::string where = (full.empty() ? std::filesystem::path(path) : full).string();
  if (line > 0) where += " line " + std::to_string(line);
  return where + ": " + error.what();
}

// The pointer leads into `table` itself, so it must not outlive the table.
const std::string* FindConfig(const ConfigTable& table, std::string_view key) {
  const auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

Settings SettingsOf(const ConfigTable& config) {
  Settings settings;
  // In this order, so that of several unusable values the same one is named first as ever.
  settings.commands = CommandSettingsOf(config);
  settings.card_poll_interval = CardPollInterval(config);
  settings.reader_call_timeout = ReaderCallTimeout(config);
  settings.listen_address_given = FindConfig(config, "LISTEN_ADDRESS") != nullptr;
  settings.endpoint = ListenEndpoint(config, ServerPort(config));
  settings.origins = OriginPolicyOf(config);
  settings.ask_new_origins = AskNewOrigins(config);
  settings.origins_file = OriginsFile(config);
  const std::string* listed = FindConfig(config, "ALLOWED_ORIGINS");
  if (settings.ask_new_origins && listed != nullptr && TrimAsciiSpace(*listed) == "*") {
    throw ConfigError(
        "ALLOWED_ORIGINS \"*\" lets every origin call, ASK_NEW_ORIGINS yes asks for each: "
        "keep one of them",
        "ASK_NEW_ORIGINS");
  }
  return settings;
}

std::uint16_t ServerPort(const ConfigTable& config) {
  const std::string* text = FindConfig(config, "SERVER_PORT");
  if (text == nullptr) throw ConfigError("constants.xml has no SERVER_PORT entry", "SERVER_PORT");
  const std::optional<IntegerText> value = ParseIntegerText(*text);
  const std::optional<std::int64_t> port = value ? ToInt64(*value) : std::nullopt;
  if (!port || *port < 0 || *port > 65535) {
    throw ConfigError("SERVER_PORT is not a port number from 0 to 65535", "SERVER_PORT");
  }
  return static_cast<std::uint16_t>(*port);
}

boost::asio::ip::tcp::endpoint ListenEndpoint(const ConfigTable& config, std::uint16_t port) {
  const std::string* text = FindConfig(config, "LISTEN_ADDRESS");
  if (text == nullptr) return {boost::asio::ip::address_v4::any(), port};
  const std::string_view trimmed = TrimAsciiSpace(*text);
  boost::system::error_code error;
  const boost::asio::ip::address address =
      boost::asio::ip::make_address(std::string(trimmed), error);
  // Windows' address parser also takes "[::1]" and "127.0.0.1:8080"; the value is an address
  // alone on every platform.
  const bool with_port_or_brackets =
      trimmed.find_first_of("[]") != std::string_view::npos ||
      (address.is_v4() && trimmed.find(':') != std::string_view::npos);
  if (error || with_port_or_brackets) {
    throw ConfigError("LISTEN_ADDRESS \"" + EscapeForLog(*text) +
                          "\" is not an IPv4 or IPv6 address (e.g. 127.0.0.1 or ::1)",
                      "LISTEN_ADDRESS");
  }
  return {address, port};
}

OriginPolicy OriginPolicyOf(const ConfigTable& config) {
  const std::string* text = FindConfig(config, "ALLOWED_ORIGINS");
  if (text == nullptr) return {};
  try {
    return OriginPolicy::Parse(*text);
  } catch (const OriginPolicyError& e) {
    throw ConfigError(e.what(), "ALLOWED_ORIGINS");
  }
}

CommandSettings CommandSettingsOf(const ConfigTable& config) {
  // Both values are passed on as text, unchecked here; a missing key stays an empty optional.
  return {ConfigValue(config, "RESPONSE_TYPE"), ConfigValue(config, "BLOCK_ADDRESS")};
}

}  // namespace vyk
