/*
 * Looks up form fields by name and converts them to text, integers, bytes or a six-byte key.
 * FindText does the lookup and joins repeated fields; RequireText adds the error for a missing
 * one, and the number functions build on that. Short plain numbers take a quick path, while signs,
 * longer numbers and anything else go through ParseIntegerText. Failures are thrown as
 * CommandError with the field name in quotes, so callers need no checks of their own.
 */
#include "service/commands/params.h"

#include <cstring>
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

// Equal sizes are established first, which keeps memcmp within both texts. The test for an empty
// name guards back(), which must not be called on an empty view.
inline bool SameName(std::string_view field, std::string_view name) {
  // The last byte tells most names of a form apart (key1..key6) before a full compare.
  return field.size() == name.size() &&
         (name.empty() || (field.back() == name.back() &&
                           std::memcmp(field.data(), name.data(), name.size()) == 0));
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the name is only for the message
IntegerText Integer(std::string_view text, std::string_view name) {
  auto value = ParseIntegerText(text);
  if (!value) throw CommandError(Quoted(name) + " is not an integer");
  return std::move(*value);
}

// Numbers as clients nearly always send them, 1 to 9 plain digits, skip the general parse: the
// value then fits every range checked below.
inline std::optional<std::uint32_t> PlainNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    // A character below '0' wraps round to a very large unsigned number, so the single comparison
    // with 9 rejects characters on both sides of the digits.
    const std::uint32_t digit = static_cast<unsigned char>(c) - std::uint32_t{'0'};
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

inline std::uint8_t Byte(std::string_view text, std::string_view name) {
  // Large values wrap instead of failing: 300 gives 300 % 256 = 44.
  if (const auto plain = PlainNumber(text)) return static_cast<std::uint8_t>(*plain % 256);
  return LowByte(Integer(text, name));
}

}  // namespace

// Values of a repeated field are joined in form order with nothing between them, so data=12 and
// data=34 read as 1234. The view then points into joined, otherwise at the field's own value, so
// the caller must keep both alive while using it.
std::optional<std::string_view> FindText(const Form& form, std::string_view name,
                                         std::string& joined) {
  const FormField* first = nullptr;
  bool several = false;
  for (const FormField& field : form) {
    if (!SameName(field.name, name)) continue;
    if (first == nullptr) {
      first = &field;
      continue;
    }
    // The first value is copied only once a second one turns up, so a field sent once costs no
    // copy and leaves joined as it was.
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
  return Byte(RequireText(form, name, joined), name);
}

std::int32_t LibraryIntParam(const Form& form, std::string_view name) {
  std::string joined;
  const std::string_view text = RequireText(form, name, joined);
  // Nine digits reach at most 999999999, below the 32-bit limit of 2147483647, so the cast cannot
  // change the value. Negative and longer numbers take the checked route below.
  if (const auto plain = PlainNumber(text)) return static_cast<std::int32_t>(*plain);
  const auto value = ToLibraryInt(Integer(text, name));
  if (!value) throw CommandError(Quoted(name) + " is outside the 32-bit range");
  return *value;
}

// The whole form is walked before anything is decoded, so errors follow the order key1 to key6 and
// not the order in which the client sent the fields.
Key KeyGroup(const Form& form) {
  // Six lookups in one walk over the form: "key" and a digit from 1 to 6.
  std::array<const FormField*, kKeyNames.size()> found{};
  std::array<bool, kKeyNames.size()> repeated{};
  for (const FormField& field : form) {
    const std::string_view name = field.name;
    if (name.size() != 4 || name[0] != 'k' || name[1] != 'e' || name[2] != 'y') continue;
    // A last character below '1' makes the difference negative, and the cast turns that into a
    // huge index. The one bound check below thus drops key0 as well as key7, whose index is 6.
    const auto i = static_cast<std::size_t>(static_cast<unsigned char>(name[3]) - '1');
    if (i >= found.size()) continue;
    if (found[i] == nullptr) {
      found[i] = &field;
    } else {
      repeated[i] = true;
    }
  }
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (found[i] == nullptr) throw CommandError(Quoted(kKeyNames[i]));
    // A repeated field is looked up again through ByteParam, which joins its values: key1=1 and
    // key1=2 give 12, the same as any other repeated byte field.
    key[i] = repeated[i] ? ByteParam(form, kKeyNames[i]) : Byte(found[i]->value, kKeyNames[i]);
  }
  return key;
}

}  // namespace vyk
