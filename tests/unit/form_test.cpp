/*
 * Checks the form decoders: content type splitting, boundary extraction, URL-encoded bodies and
 * multipart bodies. Most tests run a table of literal inputs against expected fields in order, and
 * the content type tests hold a separate reference implementation to the same answers. For
 * multipart, ScanMultipart reports a status, an end offset and a form, DecodeMultipart gives the
 * form or throws FormError, and MultipartEnd gives the offset alone; the tests check that the
 * three agree on the same bodies.
 */
#include "service/form/form.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "tests/support/form_reference.h"

namespace vyk {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in the namespace of
// FormField and not in the unnamed one below. PrintToString quotes and escapes the text, which
// keeps NUL and other control bytes readable in a failure.
void PrintTo(const FormField& field, std::ostream* out) {
  *out << '{' << testing::PrintToString(field.name) << ", " << testing::PrintToString(field.value)
       << '}';
}

namespace {

struct DecodeCase {
  std::string body;
  Form form;  // points into string literals
};

// The header is untidy on purpose: blanks around the type and the separators, mixed case, a ";"
// inside quotes and a parameter without "=". The quoted ";" must stay in the value, names match in
// any case, and "flag" counts as absent because it has no value.
TEST(ContentTypeTest, SplitsTypeAndParameters) {
  const std::string_view header =
      " multipart/form-data ; Boundary=\"a;b c\" ;charset = utf-8;flag; ";
  EXPECT_EQ(MediaTypeOf(header), "multipart/form-data");
  EXPECT_EQ(ParamOf(header, "BOUNDARY"), "a;b c");
  EXPECT_EQ(ParamOf(header, "charset"), "utf-8");
  EXPECT_EQ(ParamOf(header, "flag"), std::nullopt);
  EXPECT_EQ(MediaTypeOf(""), "");
  // The reference the fuzzers hold the production functions to.
  const MediaType media = SplitContentType(header);
  EXPECT_EQ(media.type, "multipart/form-data");
  // Neither "flag" nor the blank after the last ";" makes an entry.
  ASSERT_EQ(media.params.size(), 2u);
  EXPECT_EQ(media.params[0], (std::pair<std::string, std::string>{"Boundary", "a;b c"}));
  EXPECT_EQ(media.params[1], (std::pair<std::string, std::string>{"charset", "utf-8"}));
  // The list keeps the name as written, "Boundary", so the lookup has to ignore case.
  EXPECT_EQ(FindParam(media, "BOUNDARY"), "a;b c");
  EXPECT_EQ(FindParam(media, "flag"), std::nullopt);
  EXPECT_EQ(SplitContentType("").type, "");
}

// The longest accepted boundary has 200 characters; 201 gives nullopt. Empty values, a trailing
// space, control characters and bytes outside ASCII are refused too, while a space inside a quoted
// boundary is fine.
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
  };
  // Production code and reference must both give the expected answer, so a mistake shared by the
  // two still shows up.
  for (const auto& [header, boundary] : cases) {
    EXPECT_EQ(MultipartBoundaryOf(header), boundary) << header;
    EXPECT_EQ(MultipartBoundary(SplitContentType(header)), boundary) << header << " (reference)";
  }
}

// Both "&" and ";" separate fields, and the first "=" ends the name, so "n=a=b" gives "a=b". Empty
// pieces vanish, but "=v" stays as a field with an empty name. A "%" without two hex digits after
// it is kept: in "%%41%" the first and last stay and "%41" becomes "A", giving "%A%". The expected
// value with a NUL needs an explicit length, or the view would end before it.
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
  };
  for (const auto& [body, form] : cases) EXPECT_EQ(DecodeUrlEncoded(body), form) << body;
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
  // The line end right before a boundary line belongs to the boundary, so the file content keeps
  // its "22\r\n" but loses the CRLF after it. The file part becomes an ordinary field, and the
  // empty second "data" is kept, in order.
  const Form expected = {{"vYkFunct", "READ_BLOCK"}, {"data", "00 11\r\n22\r\n"}, {"data", ""}};
  EXPECT_EQ(DecodeMultipart(kBrowserBody, kBoundary), expected);
}

TEST(MultipartTest, DecodesOtherShapes) {
  // These bodies use the boundary "b". In the third one the declared length 9 covers CRLF, "--b--"
  // and CRLF (2 + 5 + 2 bytes), so that closing line is content and scanning goes on behind it. In
  // the fourth, length 1 takes "1" from "12" and the "2" is skipped.
  const DecodeCase cases[] = {
      // Preamble, LF-only line ends, unquoted name, padding after boundaries, epilogue.
      {"preamble --b\n--bx\n--b \t\nContent-Disposition: form-data; name=a\n\n1\n--b--  \n"
       "--b\nContent-Disposition: form-data; name=late\n\nx\n--b--\n",
       {{"a", "1"}}},
      // Boundary text inside a line, and lines that only start like a boundary.
      {"--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx--b\r\n--bb\r\n--b-\r\n"
       "--b\r\nCONTENT-DISPOSITION: Form-Data; NAME=\"c\"\r\n\r\n\r\n\r\n--b--",
       {{"a", "x--b\r\n--bb\r\n--b-"}, {"c", "\r\n"}}},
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
      // An invalid declared length is ignored.
      {"--b\nContent-Disposition: form-data; name=a\nContent-Length: -1\n\nabc\n--b--",
       {{"a", "abc"}}},
      // Padded header names, quoted ";" and "=", the name parameter after another.
      {"--b\nContent-Length : 1\ncontent-disposition:form-data ;filename=\"x;name=y\"; Name = "
       "\"a;b\"\n\n1\n--b--",
       {{"a;b", "1"}}},
      // Browser-like parts that still need the general rules: content starting with "-" or
      // of several lines, a quote inside the name, more parameters after it.
      {"--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n-1\r\nx\r\n--b\r\n"
       "Content-Disposition: form-data; name=\"q\"x\"\r\n\r\n2\r\n--b\r\n"
       "Content-Disposition: form-data; name=\"c\"; filename=\"f\"\r\n\r\n3\r\n--b--",
       {{"a", "-1\r\nx"}, {"q\"x", "2"}, {"c", "3"}}},
      // Parts without a name or not form-data are skipped; no parts at all is an empty form.
      {"--b\nContent-Disposition: form-data\n\n1\n--b\nContent-Disposition: attachment; "
       "name=a\n\n2\n--b\nContent-Disposition: form-data; filename=\"name=a\"\n\n3\n--b--",
       {}},
      {"--b--", {}},
  };
  for (const auto& [body, form] : cases) {
    // Catching here turns a thrown FormError into a failure that shows the body, and lets the
    // remaining cases run.
    try {
      EXPECT_EQ(DecodeMultipart(body, "b"), form) << body;
    } catch (const FormError& error) {
      ADD_FAILURE() << error.what() << " for " << body;
    }
  }
}

// Separates bodies that are merely incomplete from those that no further bytes could repair.
// Scanning and decoding must report the same text for the same body.
TEST(MultipartTest, RejectsMalformedBodies) {
  using Status = MultipartScan::Status;
  constexpr const char* kNoBoundary = "multipart body without a boundary line";
  constexpr const char* kUnclosed = "multipart body without a closing boundary line";
  struct Case {
    std::string body;
    Status status;  // kTruncated: more bytes could still complete it
    std::string error;
  };
  // A boundary counts only at the start of a line, so "x--b" and " --b--" do not open or close
  // anything. In the last case "1\r\n--b--" is 8 bytes against a declared 9, so the closing line
  // is swallowed as content and the body is truncated, not malformed.
  const Case cases[] = {
      {"", Status::kTruncated, kNoBoundary},
      {"no boundary here\r\n", Status::kTruncated, kNoBoundary},
      {"x--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n --b--", Status::kTruncated,
       kNoBoundary},
      {"--b\r\nContent-Type: text/plain\r\n\r\n1\r\n--b--", Status::kMalformed,
       "multipart part without Content-Disposition"},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n", Status::kTruncated, kUnclosed},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b\r\n", Status::kTruncated,
       kUnclosed},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n--b--\r\n", Status::kMalformed,
       "multipart part headers without an end"},
      {"--b\r\nContent-Disposition: form-data; name=a\r\nContent-Length: 9\r\n\r\n1\r\n--b--",
       Status::kTruncated, kUnclosed},
  };
  for (const auto& c : cases) {
    const MultipartScan scan = ScanMultipart(c.body, "b");
    EXPECT_EQ(scan.status, c.status) << c.body;
    EXPECT_EQ(scan.error, c.error) << c.body;
    // A failed scan hands out no fields, not even those of parts that were read in full before the
    // failure.
    EXPECT_EQ(scan.form, Form()) << c.body;
    try {
      DecodeMultipart(c.body, "b");
      ADD_FAILURE() << "decoded " << c.body;
    } catch (const FormError& error) {
      EXPECT_EQ(error.what(), c.error) << c.body;
    }
  }
  // An empty boundary is refused as malformed at once, although "----" could be read as a closing
  // line for it.
  const MultipartScan scan = ScanMultipart("----\r\n", "");
  EXPECT_EQ(scan.status, Status::kMalformed);
  EXPECT_EQ(scan.error, std::string("unacceptable multipart boundary"));
  EXPECT_THROW(DecodeMultipart("----\r\n", ""), FormError);
}

// A reader of a stream can use the end offset to know when to stop, so it must not appear too
// early nor move when more bytes follow.
TEST(MultipartTest, EndIsFoundOnlyOnceTheClosingLineHasArrived) {
  const std::string closing = "------FormBoundaryQ3r9xK7--";
  // The end lies right after the two closing dashes; the CRLF behind them is not part of it.
  const std::size_t end = kBrowserBody.find(closing) + closing.size();
  EXPECT_EQ(MultipartEnd(kBrowserBody, kBoundary), end);
  const std::string with_epilogue = kBrowserBody + "epilogue\r\n--x";
  EXPECT_EQ(MultipartEnd(with_epilogue, kBoundary), end);
  const MultipartScan scan = ScanMultipart(with_epilogue, kBoundary);
  EXPECT_EQ(scan.status, MultipartScan::Status::kComplete);
  EXPECT_EQ(scan.end, end);
  EXPECT_EQ(scan.form, DecodeMultipart(kBrowserBody, kBoundary));
  // Tries every shorter prefix, from no bytes up to a closing line that lacks its last dash. None
  // of them may look complete or malformed.
  for (std::size_t size = 0; size < end; ++size) {
    const std::string_view part = std::string_view(kBrowserBody).substr(0, size);
    EXPECT_EQ(MultipartEnd(part, kBoundary), std::string::npos) << size;
    EXPECT_EQ(ScanMultipart(part, kBoundary).status, MultipartScan::Status::kTruncated) << size;
  }
  // A declared length hides a closing line inside the content.
  const std::string sized =
      "--b\nContent-Disposition: form-data; name=a\nContent-Length: 6\n\n--b--\n\n--b--";
  // The 6 declared bytes are "--b--" and its line feed, so the first closing line is content and
  // the end is that of the whole string. With the final dash cut off there is no end yet.
  EXPECT_EQ(MultipartEnd(sized, "b"), sized.size());
  EXPECT_EQ(MultipartEnd(sized.substr(0, sized.size() - 1), "b"), std::string::npos);
  // More data cannot repair a malformed body, so it ends where it stands.
  const std::string malformed = "--b\nContent-Type: x\n\n";
  // The part's headers are finished and lack Content-Disposition, so the answer is the full size
  // and not npos, which would mean waiting for more.
  EXPECT_EQ(MultipartEnd(malformed, "b"), malformed.size());
}

}  // namespace
}  // namespace vyk
