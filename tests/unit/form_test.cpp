#include "service/form/form.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vyk {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in the namespace of
// FormField and not in the unnamed one below. PrintToString quotes and escapes the text, which
// keeps NUL and other control bytes readable in a failure.
void PrintTo(const FormField& field, std::ostream* out) {
  *out << '{' << testing::PrintToString(field.name) << ", " << testing::PrintToString(field.value)
       << '}';
}

namespace {

using Status = MultipartScan::Status;

// Whether `text` lies within `body`.
bool Within(std::string_view text, std::string_view body) {
  return text.data() >= body.data() && text.data() + text.size() <= body.data() + body.size();
}

TEST(ContentTypeTest, SplitsTypeAndParameters) {
  const std::string_view header =
      " multipart/form-data ; Boundary=\"a;b c\" ;charset = utf-8;flag; ";
  EXPECT_EQ(MediaTypeOf(header), "multipart/form-data");
  EXPECT_EQ(ParamOf(header, "BOUNDARY"), "a;b c");
  EXPECT_EQ(ParamOf(header, "charset"), "utf-8");
  EXPECT_EQ(ParamOf(header, "flag"), std::nullopt);

  const std::pair<std::string_view, std::string_view> types[] = {
      {"", ""},
      {"multipart/form-data; boundary=x", "multipart/form-data"},
      {"Multipart/Form-Data;boundary=x", "Multipart/Form-Data"},
      {"\ttext/plain \r", "text/plain"},
      {"\"a;b\"; c=d", "\"a;b\""},
      {"; boundary=x", ""},
  };
  for (const auto& [value, type] : types) EXPECT_EQ(MediaTypeOf(value), type) << value;

  struct ParamCase {
    std::string_view header;
    std::string_view name;
    std::optional<std::string_view> value;
  };
  const ParamCase params[] = {
      {"form-data; name=a; name=b", "name", "a"},
      {"form-data; filename=\"x;name=y\"; name=z", "name", "z"},
      {"form-data; NAME = \" a \" ", "name", " a "},
      {"form-data; name=\"\"", "name", ""},
      {"form-data; name=\"", "name", "\""},
      {"form-data; name=\"a\"b\"", "name", "a\"b"},
      {"form-data; name=\"a", "name", "\"a"},
      {"form-data; name", "name", std::nullopt},
      {"form-data; names=a", "name", std::nullopt},
      {"name=a", "name", std::nullopt},  // the first segment is the type
      {"x; a=1=2", "a", "1=2"},
  };
  for (const auto& c : params) EXPECT_EQ(ParamOf(c.header, c.name), c.value) << c.header;
}

TEST(ContentTypeTest, MultipartBoundaryAcceptsOnlyUsableBoundaries) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"multipart/form-data; boundary=----FormBoundary7MA4YWxk", "----FormBoundary7MA4YWxk"},
      {"multipart/form-data; boundary=\"with space\"", "with space"},
      {"multipart/form-data; boundary=x", "x"},
      {"multipart/form-data; boundary=" + std::string(200, 'b'), std::string(200, 'b')},
      {"multipart/form-data; boundary=" + std::string(201, 'b'), std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data; boundary=\"ends \"", std::nullopt},
      {"multipart/form-data; boundary=a\x7F", std::nullopt},
      {"multipart/form-data; boundary=\"a\tb\"", std::nullopt},
      {"multipart/form-data; boundary=\xC3\xA9", std::nullopt},
      {"multipart/form-data; boundary=a b", "a b"},
      {"multipart/form-data; boundary= x \t", "x"},
      {"multipart/form-data; boundary=x;charset=utf-8", "x"},
      {"multipart/form-data; boundary=x; boundary=y", "x"},
      {"multipart/form-data; charset=utf-8; BOUNDARY=y", "y"},
      {"multipart/form-data; boundary=a\"b", "a\"b"},
      {"multipart/form-data; boundary=\"a;b\"", "a;b"},
      {"multipart/form-data;boundary=x", "x"},
      {"multipart/form-data; boundary=\"" + std::string(200, 'q') + "\"", std::string(200, 'q')},
      {"text/plain; boundary=x", "x"},  // the caller checks the type
  };
  for (const auto& [header, boundary] : cases) {
    EXPECT_EQ(MultipartBoundaryOf(header), boundary) << header;
  }
}

struct DecodeCase {
  std::string body;
  Form form;  // points into string literals
};

TEST(UrlEncodedTest, Decodes) {
  const DecodeCase cases[] = {
      {"vYkFunct=OPEN_PORT;iLightMode=5", {{"vYkFunct", "OPEN_PORT"}, {"iLightMode", "5"}}},
      {"a=1&b=2;a=3&a=", {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"a", ""}}},
      {"p=%2B&q=+%2B&r=a+b%20c", {{"p", "+"}, {"q", " +"}, {"r", "a b c"}}},
      {"x=%zz%4&y=%%41%", {{"x", "%zz%4"}, {"y", "%A%"}}},
      {"k%65y+1=%00%ff", {{"key 1", std::string_view("\0\xFF", 2)}}},
      {"a+b&%41=%=", {{"a b", ""}, {"A", "%="}}},
      {"flag&&;;=v&e=", {{"flag", ""}, {"", "v"}, {"e", ""}}},
      {"n=a=b", {{"n", "a=b"}}},
      {"", {}},
      // A decoded byte is never looked at again; "+" is a blank even right after "%".
      {"a=%2541&b=%+1&c=%2%41", {{"a", "%41"}, {"b", "% 1"}, {"c", "%2A"}}},
      // Escaped separators and "=" are data; an escape at the very end of a text is decoded.
      {"%3D=%26%3B&=%41", {{"=", "&;"}, {"", "A"}}},
      {"=", {{"", ""}}},
      {"&;&", {}},
      {"+=+", {{" ", " "}}},
      {"%4a%4A=%e9", {{"JJ", "\xE9"}}},
      {std::string("n\0=\xC3\xA9\r\n", 7), {{std::string_view("n\0", 2), "\xC3\xA9\r\n"}}},
  };
  for (const auto& [body, form] : cases) EXPECT_EQ(DecodeUrlEncoded(body), form) << body;
}

TEST(UrlEncodedTest, PlainTextsAreViewsOfTheBodyAndDecodedOnesMoveWithTheForm) {
  const std::string body = "plain=text&esc%61ped=a+b";
  Form moved = DecodeUrlEncoded(body);
  const Form form = std::move(moved);
  ASSERT_EQ(form, (Form{{"plain", "text"}, {"escaped", "a b"}}));
  EXPECT_EQ(form[0].name.data(), body.data());
  EXPECT_EQ(form[0].value.data(), body.data() + 6);
  EXPECT_FALSE(Within(form[1].name, body));
  EXPECT_FALSE(Within(form[1].value, body));
}

// The body below puts two more dashes before this text on its boundary lines, and two after it on
// the closing one.
const std::string kBoundary = "----FormBoundaryQ3r9xK7";

// What a browser sends for a form with two fields and a file.
const std::string kBrowserBody =
    "------FormBoundaryQ3r9xK7\r\n"
    "Content-Disposition: form-data; name=\"vYkFunct\"\r\n"
    "\r\n"
    "READ_BLOCK\r\n"
    "------FormBoundaryQ3r9xK7\r\n"
    "content-disposition: form-data; name=\"data\"; filename=\"block.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "00 11\r\n"
    "22\r\n"
    "\r\n"
    "------FormBoundaryQ3r9xK7\r\n"
    "Content-Disposition: form-data; name=\"data\"\r\n"
    "\r\n"
    "\r\n"
    "------FormBoundaryQ3r9xK7--\r\n";

TEST(MultipartTest, DecodesBrowserBody) {
  const MultipartScan scan = ScanMultipart(kBrowserBody, kBoundary);
  EXPECT_EQ(scan.status, Status::kComplete);
  EXPECT_EQ(scan.error, std::string_view());
  EXPECT_EQ(scan.end, kBrowserBody.size() - 2);
  const Form expected = {{"vYkFunct", "READ_BLOCK"}, {"data", "00 11\r\n22\r\n"}, {"data", ""}};
  EXPECT_EQ(scan.form, expected);
  for (const FormField& field : scan.form) {
    EXPECT_TRUE(Within(field.name, kBrowserBody) && Within(field.value, kBrowserBody));
  }
}

TEST(MultipartTest, DecodesOtherShapes) {
  struct Case {
    std::string body;
    Form form;
    std::string boundary = "b";
  };
  const Case cases[] = {
      // Preamble, LF-only line ends, unquoted name, padding after boundaries, epilogue.
      {"preamble --b\n--bx\n--b \t\nContent-Disposition: form-data; name=a\n\n1\n--b--  \n"
       "--b\nContent-Disposition: form-data; name=late\n\nx\n--b--\n",
       {{"a", "1"}}},
      // Boundary text inside a line, and lines that only start like a boundary.
      {"--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx--b\r\n--bb\r\n--b-\r\n"
       "--b\r\nCONTENT-DISPOSITION: Form-Data; NAME=\"c\"\r\n\r\n\r\n\r\n--b--",
       {{"a", "x--b\r\n--bb\r\n--b-"}, {"c", "\r\n"}}},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\n--b-x\r\n--b\rx\r\n- --b\r\n--b--",
       {{"a", "--b-x\r\n--b\rx\r\n- --b"}}},
      // A declared length may cover a boundary line; the line end after it is optional.
      {"--b\r\nContent-Length: 9\r\nContent-Disposition: form-data; name=a\r\n\r\n\r\n--b--\r\n"
       "\r\n--b\r\nContent-Disposition: form-data; name=b\r\nContent-Length: 2\r\n\r\nxy--b--",
       {{"a", "\r\n--b--\r\n"}, {"b", "xy"}}},
      // A part gives exactly its declared length; what follows up to the line end before the
      // next boundary line is skipped, over several lines too.
      {"--b\r\nContent-Disposition: form-data; name=a\r\nContent-Length: 1\r\n\r\n12\r\n--b\r\n"
       "Content-Disposition: form-data; name=c\r\nContent-Length: 2\r\n\r\nxyz\r\n--bz\r\n\r\n"
       "--b--",
       {{"a", "1"}, {"c", "xy"}}},
      // Declared lengths: signed and padded ones count, the first header only; a CR after the
      // counted bytes that starts no CRLF stays; zero is an empty value.
      {"--b\nContent-Disposition: form-data; name=a\nContent-Length:  +2 \nContent-Length: 3\n"
       "\nxyz\n--b\nContent-Disposition: form-data; name=c\nContent-Length: 3\n\nabc\rX\n"
       "--b\r\nContent-Disposition: form-data; name=d\r\nContent-Length: 0\r\n\r\n\r\n--b--",
       {{"a", "xy"}, {"c", "abc"}, {"d", ""}}},
      // An invalid or oversized declared length is ignored.
      {"--b\nContent-Disposition: form-data; name=a\nContent-Length: -1\n\nabc\n--b\n"
       "Content-Disposition: form-data; name=c\nContent-Length: 2x\n\nxyz\n--b\n"
       "Content-Disposition: form-data; name=d\nContent-Length: 99999999999999999999\n\nxyz\n"
       "--b--",
       {{"a", "abc"}, {"c", "xyz"}, {"d", "xyz"}}},
      // Padded header names, quoted ";" and "=", the name parameter after another.
      {"--b\nContent-Length : 1\ncontent-disposition:form-data ;filename=\"x;name=y\"; Name = "
       "\"a;b\"\n\n1\n--b--",
       {{"a;b", "1"}}},
      // The first Content-Disposition counts; header lines without a colon are skipped.
      {"--b\nX-Note\ncontent-disposition: form-data; name=first\nContent-Disposition: "
       "form-data; name=second\n\nv\n--b--",
       {{"first", "v"}}},
      // Browser-like parts that still need the general rules: content starting with "-" or
      // of several lines, a quote inside the name, more parameters after it, a line end inside
      // the quotes (it ends the header line), a padded boundary line after the content, a CR
      // before the line end.
      {"--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n-1\r\nx\r\n--b\r\n"
       "Content-Disposition: form-data; name=\"q\"x\"\r\n\r\n2\r\n--b\r\n"
       "Content-Disposition: form-data; name=\"c\"; filename=\"f\"\r\n\r\n3\r\n--b\r\n"
       "Content-Disposition: form-data; name=\"n\nl\"\r\n\r\n4\r\n--b \r\n"
       "Content-Disposition: form-data; name=\"e\"\r\n\r\n5\r\r\n--b--",
       {{"a", "-1\r\nx"}, {"q\"x", "2"}, {"c", "3"}, {"\"n", "4"}, {"e", "5\r"}}},
      // Parts without a name or not form-data are skipped; no parts at all is an empty form.
      {"--b\nContent-Disposition: form-data\n\n1\n--b\nContent-Disposition: attachment; "
       "name=a\n\n2\n--b\nContent-Disposition: form-data; filename=\"name=a\"\n\n3\n--b--",
       {}},
      {"--b--", {}},
      // A boundary made of dashes, and one with a blank.
      {"---\r\nContent-Disposition: form-data; name=a\r\n\r\n----\r\n-----", {{"a", "----"}}, "-"},
      {"--a b\r\nContent-Disposition: form-data; name=a\r\n\r\n--a bc\r\n--a b--",
       {{"a", "--a bc"}},
       "a b"},
  };
  for (const auto& c : cases) {
    const MultipartScan scan = ScanMultipart(c.body, c.boundary);
    EXPECT_EQ(scan.status, Status::kComplete) << scan.error << " for " << c.body;
    EXPECT_EQ(scan.form, c.form) << c.body;
    for (const FormField& field : scan.form) {
      EXPECT_TRUE(Within(field.name, c.body) && Within(field.value, c.body)) << c.body;
    }
  }
}

TEST(MultipartTest, RejectsMalformedBodies) {
  constexpr const char* kNoBoundary = "multipart body without a boundary line";
  constexpr const char* kUnclosed = "multipart body without a closing boundary line";
  constexpr const char* kNoDisposition = "multipart part without Content-Disposition";
  constexpr const char* kNoHeadersEnd = "multipart part headers without an end";
  struct Case {
    std::string body;
    Status status;  // kTruncated: more bytes could still complete it
    std::string error;
  };
  const Case cases[] = {
      {"", Status::kTruncated, kNoBoundary},
      {"no boundary here\r\n", Status::kTruncated, kNoBoundary},
      {"x--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n --b--", Status::kTruncated,
       kNoBoundary},
      // The first boundary line may not have wholly arrived.
      {"-", Status::kTruncated, kNoBoundary},
      {"--b", Status::kTruncated, kNoBoundary},
      {"--b \t", Status::kTruncated, kNoBoundary},
      {"--b\r", Status::kTruncated, kNoBoundary},
      {"--bx\r\n--b-", Status::kTruncated, kNoBoundary},
      {"--b\r\nContent-Type: text/plain\r\n\r\n1\r\n--b--", Status::kMalformed, kNoDisposition},
      {"--b\r\n\r\n1\r\n--b--", Status::kMalformed, kNoDisposition},
      {"--b\nContent-Disposition: form-data; name=a\n\n1\n--b\nContent-Type: x\n\n2\n--b--",
       Status::kMalformed, kNoDisposition},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n", Status::kTruncated, kUnclosed},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b\r\n", Status::kTruncated,
       kUnclosed},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b-", Status::kTruncated,
       kUnclosed},
      {"--b\r\nContent-Disposition: form-data; name=a", Status::kTruncated, kUnclosed},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r", Status::kTruncated, kUnclosed},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n--b", Status::kTruncated, kUnclosed},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n--b--\r\n", Status::kMalformed,
       kNoHeadersEnd},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n--b\r\n\r\n", Status::kMalformed,
       kNoHeadersEnd},
      {"--b\r\n--b--", Status::kMalformed, kNoHeadersEnd},
      {"--b\r\nContent-Disposition: form-data; name=a\r\nContent-Length: 9\r\n\r\n1\r\n--b--",
       Status::kTruncated, kUnclosed},
      {"--b\r\nContent-Disposition: form-data; name=a\r\nContent-Length: 9223372036854775807\r\n"
       "\r\n1\r\n--b--",
       Status::kTruncated, kUnclosed},
      // The byte after the counted ones is a CR: the line end may still come.
      {"--b\nContent-Disposition: form-data; name=a\nContent-Length: 1\n\n1\r", Status::kTruncated,
       kUnclosed},
      {"--b\nContent-Disposition: form-data; name=a\nContent-Length: 1\n\n1\r\n--b",
       Status::kTruncated, kUnclosed},
  };
  for (const auto& c : cases) {
    const MultipartScan scan = ScanMultipart(c.body, "b");
    EXPECT_EQ(scan.status, c.status) << c.body;
    EXPECT_EQ(scan.error, c.error) << c.body;
    EXPECT_EQ(scan.form, Form()) << c.body;
    if (c.status == Status::kMalformed) {
      // More bytes cannot repair it.
      const MultipartScan more = ScanMultipart(c.body + "\r\n--b--\r\n", "b");
      EXPECT_EQ(more.status, Status::kMalformed) << c.body;
      EXPECT_EQ(more.error, c.error) << c.body;
    }
  }
}

TEST(MultipartTest, RefusesUnacceptableBoundaries) {
  const std::string boundaries[] = {
      "", std::string(201, 'b'), "ends ", "a\tb", "a\x7F", "\xC3\xA9", std::string("a\0", 2),
  };
  for (const auto& boundary : boundaries) {
    const MultipartScan scan = ScanMultipart("--" + boundary + "\r\n", boundary);
    EXPECT_EQ(scan.status, Status::kMalformed) << boundary;
    EXPECT_EQ(scan.error, std::string("unacceptable multipart boundary")) << boundary;
    EXPECT_EQ(scan.form, Form()) << boundary;
  }
  const std::string longest(200, 'b');
  EXPECT_EQ(ScanMultipart("--" + longest + "--", longest).status, Status::kComplete);
}

TEST(MultipartTest, EndIsFoundOnlyOnceTheClosingLineHasArrived) {
  const std::string closing = "------FormBoundaryQ3r9xK7--";
  const std::size_t end = kBrowserBody.find(closing) + closing.size();
  const std::string with_epilogue = kBrowserBody + "epilogue\r\n--x";
  const MultipartScan scan = ScanMultipart(with_epilogue, kBoundary);
  EXPECT_EQ(scan.status, Status::kComplete);
  EXPECT_EQ(scan.end, end);
  EXPECT_EQ(scan.form, ScanMultipart(kBrowserBody, kBoundary).form);
  for (std::size_t size = 0; size < end; ++size) {
    const std::string_view part = std::string_view(kBrowserBody).substr(0, size);
    const MultipartScan cut = ScanMultipart(part, kBoundary);
    EXPECT_EQ(cut.status, Status::kTruncated) << size;
    EXPECT_EQ(cut.form, Form()) << size;
  }

  // The end is past "--" boundary "--", whatever follows.
  const std::pair<std::string, std::size_t> ends[] = {
      {"--b--", 5},
      {"--b--xyz", 5},
      {"--b--  \r\n--b--", 5},
      {"preamble\r\n--b--\r\n", 15},
      {"--b\nContent-Disposition: form-data; name=a\n\n\n--b--\n", 50},
      // A declared length hides a closing line inside the content.
      {"--b\nContent-Disposition: form-data; name=a\nContent-Length: 6\n\n--b--\n\n--b--", 74},
  };
  for (const auto& [body, body_end] : ends) {
    const MultipartScan ended = ScanMultipart(body, "b");
    EXPECT_EQ(ended.status, Status::kComplete) << body;
    EXPECT_EQ(ended.end, body_end) << body;
    EXPECT_EQ(ScanMultipart(body.substr(0, body_end - 1), "b").status, Status::kTruncated) << body;
  }
}

}  // namespace
}  // namespace vyk
