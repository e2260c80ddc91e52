#include "service/commands/params.h"

#include <utility>

namespace vyk {
namespace {

constexpr std::array<std::string_view, 6> kKeyNames = {kParamKey1, kParamKey2, kParamKey3,
                                                       kParamKey4, kParamKey5, kParamKey6};

std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the name is only for the message
IntegerText Integer(std::string_view text, std::string_view name) {
  auto value = ParseIntegerText(text);
  if (!value) throw CommandError(Quoted(name) + " is not an integer");
  return std::move(*value);
}

}  // namespace

std::optional<std::string> FindText(const Form& form, std::string_view name) {
  std::optional<std::string> text;
  for (const FormField& field : form) {
    if (field.name != name) continue;
    if (!text) text.emplace();
    text->append(field.value);
  }
  return text;
}

std::string RequireText(const Form& form, std::string_view name) {
  std::optional<std::string> text = FindText(form, name);
  if (!text) throw CommandError(Quoted(name));
  return std::move(*text);
}

IntegerText IntParam(const Form& form, std::string_view name) {
  return Integer(RequireText(form, name), name);
}

std::uint8_t ByteParam(const Form& form, std::string_view name) {
  return LowByte(IntParam(form, name));
}

std::int32_t LibraryIntParam(const Form& form, std::string_view name) {
  const auto value = ToLibraryInt(IntParam(form, name));
  if (!value) throw CommandError(Quoted(name) + " is outside the 32-bit range");
  return *value;
}

Key KeyGroup(const Form& form) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = ByteParam(form, kKeyNames[i]);
  return key;
}

}  // namespace vyk
