#include "service/form.h"

#include <gtest/gtest.h>

#include <string>

namespace vyk {
namespace {

TEST(ContentTypeTest, SplitsTypeAndParameters) {
  const MediaType media =
      SplitContentType(" multipart/form-data ; Boundary=\"a;b c\" ;charset = utf-8;flag; ");
  EXPECT_EQ(media.type, "multipart/form-data");
  ASSERT_EQ(media.params.size(), 2u);
  EXPECT_EQ(media.params[0], (std::pair<std::string, std::string>{"Boundary", "a;b c"}));
  EXPECT_EQ(media.params[1], (std::pair<std::string, std::string>{"charset", "utf-8"}));
  EXPECT_EQ(FindParam(media, "BOUNDARY"), "a;b c");
  EXPECT_EQ(FindParam(media, "flag"), std::nullopt);
  EXPECT_EQ(SplitContentType("").type, "");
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
  };
  for (const auto& [header, boundary] : cases) {
    EXPECT_EQ(MultipartBoundary(SplitContentType(header)), boundary) << header;
  }
}

TEST(UrlEncodedTest, Decodes) {
  const std::pair<std::string, Form> cases[] = {
      {"vYkFunct=OPEN_PORT;iLightMode=5", {{"vYkFunct", {"OPEN_PORT"}}, {"iLightMode", {"5"}}}},
      {"a=1&b=2;a=3&a=", {{"a", {"1", "3", ""}}, {"b", {"2"}}}},
      {"p=%2B&q=+%2B&r=a+b%20c", {{"p", {"+"}}, {"q", {" +"}}, {"r", {"a b c"}}}},
      {"x=%zz%4&y=%%41%", {{"x", {"%zz%4"}}, {"y", {"%A%"}}}},
      {"k%65y+1=%00%ff", {{"key 1", {std::string("\0\xFF", 2)}}}},
      {"flag&&;;=v&e=", {{"flag", {""}}, {"", {"v"}}, {"e", {""}}}},
      {"n=a=b", {{"n", {"a=b"}}}},
      {"", {}},
  };
  for (const auto& [body, form] : cases) EXPECT_EQ(DecodeUrlEncoded(body), form) << body;
}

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
  const Form expected = {{"vYkFunct", {"READ_BLOCK"}}, {"data", {"00 11\r\n22\r\n", ""}}};
  EXPECT_EQ(DecodeMultipart(kBrowserBody, kBoundary), expected);
}

TEST(MultipartTest, DecodesOtherShapes) {
  const std::pair<std::string, Form> cases[] = {
      // Preamble, LF-only line ends, unquoted name, padding after boundaries, epilogue.
      {"preamble --b\n--bx\n--b \t\nContent-Disposition: form-data; name=a\n\n1\n--b--  \n"
       "--b\nContent-Disposition: form-data; name=late\n\nx\n--b--\n",
       {{"a", {"1"}}}},
      // Boundary text inside a line, and lines that only start like a boundary.
      {"--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx--b\r\n--bb\r\n--b-\r\n"
       "--b\r\nCONTENT-DISPOSITION: Form-Data; NAME=\"c\"\r\n\r\n\r\n\r\n--b--",
       {{"a", {"x--b\r\n--bb\r\n--b-"}}, {"c", {"\r\n"}}}},
      // A declared length may cover a boundary line; the line end after it is optional.
      {"--b\r\nContent-Length: 9\r\nContent-Disposition: form-data; name=a\r\n\r\n\r\n--b--\r\n"
       "\r\n--b\r\nContent-Disposition: form-data; name=b\r\nContent-Length: 2\r\n\r\nxy--b--",
       {{"a", {"\r\n--b--\r\n"}}, {"b", {"xy"}}}},
      // An invalid declared length is ignored.
      {"--b\nContent-Disposition: form-data; name=a\nContent-Length: -1\n\nabc\n--b--",
       {{"a", {"abc"}}}},
      // Parts without a name or not form-data are skipped; no parts at all is an empty form.
      {"--b\nContent-Disposition: form-data\n\n1\n--b\nContent-Disposition: attachment; "
       "name=a\n\n2\n--b\nContent-Disposition: form-data; filename=\"name=a\"\n\n3\n--b--",
       {}},
      {"--b--", {}},
  };
  for (const auto& [body, form] : cases) {
    try {
      EXPECT_EQ(DecodeMultipart(body, "b"), form) << body;
    } catch (const FormError& error) {
      ADD_FAILURE() << error.what() << " for " << body;
    }
  }
}

TEST(MultipartTest, RejectsMalformedBodies) {
  const std::string cases[] = {
      "",
      "no boundary here\r\n",
      "x--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n --b--",
      "--b\r\nContent-Type: text/plain\r\n\r\n1\r\n--b--",
      "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n",
      "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b\r\n",
      "--b\r\nContent-Disposition: form-data; name=a\r\n--b--\r\n",
      "--b\r\nContent-Disposition: form-data; name=a\r\nContent-Length: 1\r\n\r\n12\r\n--b--",
      "--b\r\nContent-Disposition: form-data; name=a\r\nContent-Length: 9\r\n\r\n1\r\n--b--",
  };
  for (const auto& body : cases) {
    EXPECT_THROW(DecodeMultipart(body, "b"), FormError) << body;
  }
  EXPECT_THROW(DecodeMultipart("----\r\n", ""), FormError);
}

TEST(MultipartTest, EndIsFoundOnlyOnceTheClosingLineHasArrived) {
  const std::string closing = "------FormBoundaryQ3r9xK7--";
  const std::size_t end = kBrowserBody.find(closing) + closing.size();
  EXPECT_EQ(MultipartEnd(kBrowserBody, kBoundary), end);
  EXPECT_EQ(MultipartEnd(kBrowserBody + "epilogue\r\n--x", kBoundary), end);
  for (std::size_t size = 0; size < end; ++size) {
    EXPECT_EQ(MultipartEnd(std::string_view(kBrowserBody).substr(0, size), kBoundary),
              std::string::npos)
        << size;
  }
  // A declared length hides a closing line inside the content.
  const std::string sized =
      "--b\nContent-Disposition: form-data; name=a\nContent-Length: 6\n\n--b--\n\n--b--";
  EXPECT_EQ(MultipartEnd(sized, "b"), sized.size());
  EXPECT_EQ(MultipartEnd(sized.substr(0, sized.size() - 1), "b"), std::string::npos);
  // More data cannot repair a malformed body, so it ends where it stands.
  const std::string malformed = "--b\nContent-Type: x\n\n";
  EXPECT_EQ(MultipartEnd(malformed, "b"), malformed.size());
}

}  // namespace
}  // namespace vyk
