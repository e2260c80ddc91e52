#include "service/app/config.h"

#include <fstream>
#include <iterator>
#include <pugixml.hpp>

namespace vyk {
namespace {

// Keep white-space-only text too: a value of blanks is a value, not an empty one.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

std::string TextBeforeFirstElement(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) break;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  }
  return text;
}

ConfigTable FromDocument(const pugi::xml_document& doc) {
  ConfigTable table;
  const pugi::xml_node root = doc.document_element();
  for (pugi::xml_node entry = root.first_child(); entry; entry = entry.next_sibling()) {
    if (entry.type() != pugi::node_element) continue;
    const pugi::xml_attribute key = entry.attribute("key");
    if (!key) continue;
    table[key.value()] = TextBeforeFirstElement(entry);
  }
  return table;
}

}  // namespace

ConfigTable ParseConfig(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_buffer(xml.data(), xml.size(), kParseOptions);
  if (!result) {
    throw ConfigError(std::string("constants.xml is not well-formed: ") + result.description() +
                      " at byte " + std::to_string(result.offset));
  }
  // pugixml takes a run of elements as a fragment; an XML document has exactly one root.
  int roots = 0;
  for (const pugi::xml_node& node : doc.children()) roots += node.type() == pugi::node_element;
  if (roots != 1) throw ConfigError("constants.xml must have exactly one root element");
  return FromDocument(doc);
}

ConfigTable ReadConfigFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ConfigError("cannot open " + path);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ParseConfig(bytes);
}

const std::string* FindConfig(const ConfigTable& table, std::string_view key) {
  const auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace vyk
