// Integer texts against a reference that works on the digit string itself: the value modulo 256
// from its last eight digits (10^8 is a multiple of 256), and the 32- and 64-bit bounds compared
// as digit strings.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "service/form/int_text.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Trim both ends, then a sign, then blanks after the sign, then nothing but digits.
std::optional<vyk::IntegerText> Reference(std::string_view text) {
  while (!text.empty() && Space(text.front())) text.remove_prefix(1);
  while (!text.empty() && Space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    while (!text.empty() && Space(text.front())) text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::size_t first = text.find_first_not_of('0');
  vyk::IntegerText value;
  value.digits = first == std::string_view::npos ? "0" : std::string(text.substr(first));
  value.negative = negative && value.digits != "0";
  return value;
}

// Digit strings without leading zeros compare by length first.
bool AtMost(const std::string& digits, const std::string& limit) {
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

std::uint8_t ReferenceLowByte(const vyk::IntegerText& value) {
  const std::string& d = value.digits;
  const unsigned tail =
      static_cast<unsigned>(std::stoul(d.size() > 8 ? d.substr(d.size() - 8) : d) % 256);
  return static_cast<std::uint8_t>(value.negative ? (256 - tail) % 256 : tail);
}

std::optional<std::int32_t> ReferenceLibraryInt(const vyk::IntegerText& value) {
  if (!AtMost(value.digits, value.negative ? "2147483648" : "4294967295")) return std::nullopt;
  const long long magnitude = std::stoll(value.digits);
  if (value.negative) return static_cast<std::int32_t>(-magnitude);
  const long long pattern = magnitude > 2147483647LL ? magnitude - 4294967296LL : magnitude;
  return static_cast<std::int32_t>(pattern);
}

std::optional<std::int64_t> ReferenceInt64(const vyk::IntegerText& value) {
  if (!AtMost(value.digits, value.negative ? "9223372036854775808" : "9223372036854775807")) {
    return std::nullopt;
  }
  const std::string text = (value.negative ? "-" : "") + value.digits;
  return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<vyk::IntegerText> parsed = vyk::ParseIntegerText(text);
  const std::optional<vyk::IntegerText> expected = Reference(text);
  Check(parsed.has_value() == expected.has_value(), "ParseIntegerText accepts differently");
  if (parsed) {
    Check(parsed->negative == expected->negative && parsed->digits == expected->digits,
          "ParseIntegerText reads another value");
    Check(vyk::LowByte(*parsed) == ReferenceLowByte(*parsed), "LowByte");
    Check(vyk::ToLibraryInt(*parsed) == ReferenceLibraryInt(*parsed), "ToLibraryInt");
    Check(vyk::ToInt64(*parsed) == ReferenceInt64(*parsed), "ToInt64");
    Check(vyk::IsZero(*parsed) == (parsed->digits == "0"), "IsZero");
  }
  // A hand-made value may hold anything; the conversions must stay harmless on it.
  if (size > 0) {
    vyk::IntegerText odd;
    odd.negative = (data[0] & 1) != 0;
    odd.digits.assign(text.substr(1));
    (void)vyk::LowByte(odd);
    (void)vyk::ToLibraryInt(odd);
    (void)vyk::ToInt64(odd);
    (void)vyk::IsZero(odd);
  }
  return 0;
}
