#include "service/commands/params.h"

#include <utility>

namespace vyk {
namespace {

constexpr std::array<std::string_view, 6> kKeyNames = {kParamKey1, kParamKey2, kParamKey3,
                                                       kParamKey4, kParamKey5, kParamKey6};

std::string Quoted(std::string_view name) {
  std::string text;
  text.reserve(name.size() + 2);
  text += '\'';
  text += name;
  text += '\'';
  return text;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the name is only for the message
IntegerText Integer(std::string_view text, std::string_view name) {
  auto value = ParseIntegerText(text);
  if (!value) throw CommandError(Quoted(name) + " is not an integer");
  return std::move(*value);
}

}  // namespace

std::optional<std::string_view> FindText(const Form& form, std::string_view name,
                                         std::string& joined) {
  const FormField* first = nullptr;
  bool several = false;
  for (const FormField& field : form) {
    if (field.name != name) continue;
    if (first == nullptr) {
      first = &field;
      continue;
    }
    if (!several) joined = first->value;
    several = true;
    joined += field.value;
  }
  if (first == nullptr) return std::nullopt;
  return several ? std::string_view(joined) : first->value;
}

std::string_view RequireText(const Form& form, std::string_view name, std::string& joined) {
  const auto text = FindText(form, name, joined);
  if (!text) throw CommandError(Quoted(name));
  return *text;
}

IntegerText IntParam(const Form& form, std::string_view name) {
  std::string joined;
  return Integer(RequireText(form, name, joined), name);
}

std::uint8_t ByteParam(const Form& form, std::string_view name) {
  std::string joined;
  return LowByte(Integer(RequireText(form, name, joined), name));
}

std::int32_t LibraryIntParam(const Form& form, std::string_view name) {
  std::string joined;
  const auto value = ToLibraryInt(Integer(RequireText(form, name, joined), name));
  if (!value) throw CommandError(Quoted(name) + " is outside the 32-bit range");
  return *value;
}

Key KeyGroup(const Form& form) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = ByteParam(form, kKeyNames[i]);
  return key;
}

}  // namespace vyk
