// The form decoders and the parameter lookups on what they decode. The input is a boundary (its
// first line, also read as a Content-Type value) and a body (the rest).
//
// What must hold for every input:
// - ScanMultipart refuses exactly the boundaries that are not 1 to 200 printable ASCII
//   characters ending in no blank, and so does MultipartBoundaryOf;
// - a scan gives one of the known error texts, a form only when complete, fields that lie within
//   the body, and an end within it;
// - more bytes never change a complete or malformed scan: the body cut at a complete scan's end,
//   or with bytes after it, scans the same, a malformed body stays malformed with the same error,
//   and every prefix of a truncated body is truncated;
// - a decoded multipart form, written out again as parts with a declared length (and without
//   one, where its values hold no boundary line), decodes to the same fields;
// - DecodeUrlEncoded never throws, and a decoded form written out again with every byte escaped
//   decodes to the same fields;
// - MediaTypeOf and ParamOf give trimmed texts within the header, and a parameter written in
//   double quotes is read back;
// - on every decoded form, FindText, RequireText, IntParam, ByteParam, LibraryIntParam and
//   KeyGroup give what joining the values and the integer text rules give, errors included.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/commands/params.h"
#include "service/form/form.h"
#include "service/form/int_text.h"

namespace {

using vyk::Form;
using vyk::FormField;
using vyk::MultipartScan;
using Status = MultipartScan::Status;

// Ends the process on a broken rule, so the fuzzing engine keeps the input as a crash. Unlike
// assert, it still works in a build with NDEBUG.
void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Fields as copies, to compare forms decoded from different bytes.
using Fields = std::vector<std::pair<std::string, std::string>>;

Fields FieldsOf(const Form& form) {
  Fields fields;
  for (const FormField& field : form) fields.emplace_back(field.name, field.value);
  return fields;
}

bool Within(std::string_view text, std::string_view whole) {
  return text.empty() ||
         (text.data() >= whole.data() && text.data() + text.size() <= whole.data() + whole.size());
}

bool Trimmed(std::string_view text) {
  return text.empty() || (!vyk::IsAsciiSpace(text.front()) && !vyk::IsAsciiSpace(text.back()));
}

bool SameScan(const MultipartScan& a, const MultipartScan& b) {
  return a.status == b.status && a.end == b.end && FieldsOf(a.form) == FieldsOf(b.form) &&
         std::string_view(a.error) == b.error;
}

bool AcceptableBoundary(std::string_view boundary) {
  return !boundary.empty() && boundary.size() <= vyk::kMaxBoundary && boundary.back() != ' ' &&
         std::all_of(boundary.begin(), boundary.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool KnownError(const MultipartScan& scan) {
  constexpr std::string_view kTexts[] = {
      "multipart body without a boundary line",
      "multipart body without a closing boundary line",
      "multipart part without Content-Disposition",
      "multipart part headers without an end",
      "unacceptable multipart boundary",
  };
  const std::string_view error = scan.error;
  if (scan.status == Status::kComplete) return error.empty();
  return std::find(std::begin(kTexts), std::end(kTexts), error) != std::end(kTexts);
}

MultipartScan CheckedScan(std::string_view body, std::string_view boundary) {
  MultipartScan scan = vyk::ScanMultipart(body, boundary);
  Check(KnownError(scan), "a scan gives an unknown error text");
  Check(scan.status == Status::kComplete || (scan.form.empty() && scan.end == 0),
        "an incomplete scan gives a form or an end");
  Check(scan.end <= body.size(), "the end lies beyond the body");
  for (const FormField& field : scan.form) {
    Check(Within(field.name, body) && Within(field.value, body), "a field lies outside the body");
  }
  return scan;
}

// A form as parts of a body, each with its declared length or none.
std::string MultipartBody(const Form& form, std::string_view boundary, bool declared) {
  std::string body = "preamble\r\n";
  for (const FormField& field : form) {
    body += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"" +
            std::string(field.name) + "\"\r\n";
    if (declared) body += "Content-Length: " + std::to_string(field.value.size()) + "\r\n";
    body += "\r\n" + std::string(field.value) + "\r\n";
  }
  return body + "--" + std::string(boundary) + "--\r\n";
}

void CheckMultipartRoundTrip(const Form& form, std::string_view boundary) {
  bool names_quotable = true;
  bool values_unsized = true;
  const std::string line_start = "\n--" + std::string(boundary);
  for (const FormField& field : form) {
    names_quotable &= field.name.find_first_of("\"\r\n") == std::string_view::npos;
    values_unsized &= ("\n" + std::string(field.value)).find(line_start) == std::string::npos;
  }
  if (!names_quotable) return;
  for (const bool declared : {true, false}) {
    if (!declared && !values_unsized) continue;
    const std::string body = MultipartBody(form, boundary, declared);
    const MultipartScan again = vyk::ScanMultipart(body, boundary);
    Check(again.status == Status::kComplete && FieldsOf(again.form) == FieldsOf(form),
          declared ? "a form written with declared lengths decodes otherwise"
                   : "a form written without declared lengths decodes otherwise");
  }
}

// The scan of the whole body, once checked.
MultipartScan CheckMultipart(std::string_view body, std::string_view boundary,
                             std::uint8_t choice) {
  MultipartScan scan = CheckedScan(body, boundary);
  const bool refused = scan.status == Status::kMalformed &&
                       std::string_view(scan.error) == "unacceptable multipart boundary";
  Check(refused == !AcceptableBoundary(boundary), "ScanMultipart judges the boundary wrongly");

  // Prefixes: all of a short body, else the end, the middle and a point the input chooses.
  std::vector<std::size_t> cuts;
  if (body.size() <= 200) {
    for (std::size_t cut = 0; cut < body.size(); ++cut) cuts.push_back(cut);
  } else {
    cuts = {scan.end > 0 ? scan.end - 1 : 0, body.size() / 2, choice * body.size() / 256};
  }
  for (const std::size_t cut : cuts) {
    const MultipartScan prefix = CheckedScan(body.substr(0, cut), boundary);
    switch (prefix.status) {
      case Status::kComplete:
        Check(SameScan(prefix, scan), "bytes after a complete body change the scan");
        break;
      case Status::kMalformed:
        Check(scan.status == Status::kMalformed && std::string_view(prefix.error) == scan.error,
              "bytes after a malformed body change the scan");
        break;
      case Status::kTruncated:
        Check(scan.status != Status::kComplete || cut < scan.end,
              "a complete body is truncated when cut past its end");
        break;
    }
  }

  // The same prefixes, in order, to one scanner, as the serving loop gives it what arrives: each
  // answer is the one-shot scan's, until the body is complete or malformed.
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(body.size());
  vyk::MultipartScanner scanner(boundary);
  for (const std::size_t cut : cuts) {
    const std::string_view prefix = body.substr(0, cut);
    const MultipartScan resumed = scanner.Scan(prefix);
    const MultipartScan once = vyk::ScanMultipart(prefix, boundary);
    Check(resumed.status == once.status && std::string_view(resumed.error) == once.error &&
              (once.status != Status::kComplete || SameScan(resumed, once)),
          "a scan resumed over arriving bytes answers otherwise than a scan of them all");
    if (once.status != Status::kTruncated) break;
  }

  const std::string extended = std::string(body) + "\r\n--" + std::string(boundary) + "--\r\n";
  if (scan.status == Status::kComplete) {
    Check(SameScan(CheckedScan(body.substr(0, scan.end), boundary), scan),
          "the body cut at its end scans otherwise");
    Check(SameScan(CheckedScan(extended, boundary), scan), "bytes after the end change the scan");
    CheckMultipartRoundTrip(scan.form, boundary);
  } else if (scan.status == Status::kMalformed) {
    Check(SameScan(CheckedScan(extended, boundary), scan),
          "bytes after a malformed body change the scan");
  }
  return scan;
}

void CheckUrlEncoded(std::string_view body, const Form& form) {
  std::size_t total = 0;
  for (const FormField& field : form) total += field.name.size() + field.value.size();
  Check(total <= body.size(), "URL decoding lengthens the texts");

  constexpr char kHex[] = "0123456789ABCDEF";
  const auto escaped = [&](std::string_view text) {
    std::string out;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte / 16];
      out += kHex[byte % 16];
    }
    return out;
  };
  std::string written;
  for (const FormField& field : form) {
    written += escaped(field.name) + "=" + escaped(field.value) + "&";
  }
  Check(FieldsOf(vyk::DecodeUrlEncoded(written)) == FieldsOf(form),
        "a form written with every byte escaped decodes otherwise");
}

void CheckContentType(std::string_view header) {
  const std::string_view type = vyk::MediaTypeOf(header);
  Check(Within(type, header) && Trimmed(type), "MediaTypeOf gives an untrimmed or other text");
  for (const std::string_view name : {"boundary", "name", "charset"}) {
    const auto value = vyk::ParamOf(header, name);
    Check(!value || Within(*value, header), "ParamOf gives a text outside the header");
  }

  // The header as a parameter value in double quotes.
  if (header.find('"') != std::string_view::npos) return;
  const std::string quoted = "\"" + std::string(header) + "\"";
  const std::string disposition = "form-data; x=1; name=" + quoted + "; name=y";
  Check(vyk::ParamOf(disposition, "NAME") == header, "a quoted parameter is read back otherwise");
  const std::string content_type = "multipart/form-data; boundary=" + quoted;
  const auto boundary = vyk::MultipartBoundaryOf(content_type);
  Check(boundary.has_value() == AcceptableBoundary(header) && (!boundary || *boundary == header),
        "MultipartBoundaryOf judges the boundary wrongly");
}

// What the parameter functions give, or their error text.
template <typename Call>
std::string Outcome(Call call) {
  // The "value " and "error " prefixes keep a value that reads like an error text from matching a
  // real error. Any exception other than CommandError passes through uncaught and ends the run.
  try {
    return "value " + call();
  } catch (const vyk::CommandError& error) {
    return std::string("error ") + error.what();
  }
}

// As what() shows it: up to a NUL byte of the name.
std::string Failure(std::string_view name, std::string_view why) {
  const std::string text = "error '" + std::string(name) + "'" + std::string(why);
  // Building the result from c_str() cuts it at the first NUL, so a name holding one also loses
  // the closing quote and the reason.
  return text.c_str();
}

// The values of every field of that name, joined; nullopt when there is none.
std::optional<std::string> JoinedText(const Form& form, std::string_view name) {
  std::optional<std::string> joined;
  for (const FormField& field : form) {
    if (field.name == name) joined = joined.value_or("") + std::string(field.value);
  }
  return joined;
}

// What the integer parameter functions give, from the joined text and the integer text rules.
std::string ExpectedInteger(const Form& form, std::string_view name,
                            std::string (*show)(const vyk::IntegerText&)) {
  const std::optional<std::string> joined = JoinedText(form, name);
  if (!joined) return Failure(name, "");
  const std::optional<vyk::IntegerText> integer = vyk::ParseIntegerText(*joined);
  if (!integer) return Failure(name, " is not an integer");
  const std::string shown = show(*integer);
  return shown.empty() ? Failure(name, " is outside the 32-bit range") : "value " + shown;
}

// Works on the digits as text, so a number longer than any integer type can still be compared.
std::string ShowInteger(const vyk::IntegerText& value) {
  return (value.negative ? "-" : "") + value.digits;
}

// Has no out-of-range outcome: ByteParam is expected to give the low byte of any integer, however
// large.
std::string ShowByte(const vyk::IntegerText& value) { return std::to_string(vyk::LowByte(value)); }

std::string ShowLibraryInt(const vyk::IntegerText& value) {
  const std::optional<std::int32_t> narrowed = vyk::ToLibraryInt(value);
  return narrowed ? std::to_string(*narrowed) : std::string();
}

void CheckParams(const Form& form) {
  constexpr std::string_view kKeys[] = {"key1", "key2", "key3", "key4", "key5", "key6"};
  std::vector<std::string_view> names(std::begin(kKeys), std::end(kKeys));
  names.push_back("data");
  for (std::size_t i = 0; i < form.size() && i < 8; ++i) names.push_back(form[i].name);

  for (const std::string_view name : names) {
    const std::optional<std::string> joined = JoinedText(form, name);
    Check(vyk::FindText(form, name) == joined, "FindText");
    Check(Outcome([&] { return vyk::RequireText(form, name); }) ==
              (joined ? "value " + *joined : Failure(name, "")),
          "RequireText");
    Check(Outcome([&] { return ShowInteger(vyk::IntParam(form, name)); }) ==
              ExpectedInteger(form, name, ShowInteger),
          "IntParam");
    Check(Outcome([&] { return std::to_string(vyk::ByteParam(form, name)); }) ==
              ExpectedInteger(form, name, ShowByte),
          "ByteParam");
    Check(Outcome([&] { return std::to_string(vyk::LibraryIntParam(form, name)); }) ==
              ExpectedInteger(form, name, ShowLibraryInt),
          "LibraryIntParam");
  }

  // key1..key6 in order, the first failure reported.
  std::string key = "value ";
  for (const std::string_view name : kKeys) {
    const std::string byte = ExpectedInteger(form, name, ShowByte);
    if (byte.rfind("error", 0) == 0) {
      key = byte;
      break;
    }
    key += byte.substr(std::string_view("value ").size()) + ",";
  }
  Check(Outcome([&] {
          std::string bytes;
          for (const std::uint8_t byte : vyk::KeyGroup(form)) bytes += std::to_string(byte) + ",";
          return bytes;
        }) == key,
        "KeyGroup");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view boundary = input.substr(0, newline);
  const std::string_view body =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  CheckContentType(boundary);
  const MultipartScan scan = CheckMultipart(body, boundary, size == 0 ? 0 : data[size - 1]);
  if (scan.status == Status::kComplete) CheckParams(scan.form);

  Form url;
  try {
    url = vyk::DecodeUrlEncoded(body);
  } catch (...) {
    Check(false, "DecodeUrlEncoded throws");
  }
  CheckUrlEncoded(body, url);
  CheckParams(url);
  return 0;
}
