/*
 * Turns the values of a decoded form into the strings, integers, bytes and keys a command works
 * with. TextValue feeds RequireText, which feeds IntParam, which the narrowing readers build on.
 * An absent or unusable field therefore ends as a CommandError naming the parameter, never its
 * value.
 */
#include "service/params.h"

#include <utility>

namespace vyk {
namespace {

std::string Quoted(std::string_view name) {
  std::string text;
  text.reserve(name.size() + 2);
  text += '\'';
  text += name;
  text += '\'';
  return text;
}

}  // namespace

std::optional<std::string> TextValue(const Form& form, std::string_view name) {
  const auto found = form.find(name);
  if (found == form.end()) return std::nullopt;
  std::string joined;
  for (const auto& value : found->second) joined += value;
  return joined;
}

std::string RequireText(const Form& form, std::string_view name) {
  auto text = TextValue(form, name);
  if (!text) throw CommandError(Quoted(name));
  return std::move(*text);
}

IntegerText IntParam(const Form& form, std::string_view name) {
  auto value = ParseIntegerText(RequireText(form, name));
  if (!value) throw CommandError(Quoted(name) + " is not an integer");
  return std::move(*value);
}

std::uint8_t ByteParam(const Form& form, std::string_view name) {
  // An oversized number wraps instead of being refused: 300 gives 44.
  return LowByte(IntParam(form, name));
}

std::int32_t LibraryIntParam(const Form& form, std::string_view name) {
  const auto value = ToLibraryInt(IntParam(form, name));
  if (!value) throw CommandError(Quoted(name) + " is outside the 32-bit range");
  return *value;
}

Key KeyGroup(const Form& form) {
  constexpr std::array<std::string_view, 6> kNames = {PARAM_KEY1, PARAM_KEY2, PARAM_KEY3,
                                                      PARAM_KEY4, PARAM_KEY5, PARAM_KEY6};
  Key key{};
  // Fields are read in key order, so the first bad one throws and no partly filled key gets out.
  for (std::size_t i = 0; i < kNames.size(); ++i) key[i] = ByteParam(form, kNames[i]);
  return key;
}

}  // namespace vyk
