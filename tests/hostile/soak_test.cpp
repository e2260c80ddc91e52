// A long run of mixed requests: every command in both body forms, with failures among them. Every
// reply must be exactly right and the service's memory flat once warmed up. A short run by
// default; VYK_SOAK_REQUESTS sets the count (the full soak is 100000).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "process_stats.h"
#include "tests/support/server_process.h"

namespace vyk::test {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr long kDefaultRequests = 3000;
// Growth of resident memory allowed between the end of the warm-up and the end of the run.
constexpr long kFlatBoundKiB = 256;

const char* const kNoReply = "<no reply>";

std::string Json(const std::string& status, const std::string& name, const std::string& command,
                 const std::string& data = "") {
  return R"({"zqStatus":")" + status + R"(","zqMsg":")" + name + R"(","zqCommand":")" + command +
         R"(","data":")" + data + R"("})";
}

std::string UrlEncoded(const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + name + "=" + value;
  return body;
}

Fields WithKey(Fields fields, const char* byte) {
  for (const char* name : {"key1", "key2", "key3", "key4", "key5", "key6"}) {
    fields.emplace_back(name, byte);
  }
  return fields;
}

struct Step {
  Fields fields;
  std::string body;  // the reply body; kNoReply when no bytes at all may come back
};

// One round through every command on a MIFARE Classic card, state changes included: the reader
// is closed near the end and opened again at the start of the next round, and the block written
// is written with what it already holds.
std::vector<Step> Round() {
  const std::string block = "000102030405060708090a0b0c0d0e0f";
  return {
      {{{"vYkFunct", "OPEN_PORT"}}, Json("0", "ZQ_OK", "OPEN_PORT")},
      {{{"vYkFunct", "GET_CARD_ID_EX"}}, Json("0", "ZQ_OK", "GET_CARD_ID_EX", "04A10BFF")},
      {{{"vYkFunct", "GET_CARD_ID_LAST_EX"}},
       Json("0", "ZQ_OK", "GET_CARD_ID_LAST_EX", "04A10BFF")},
      {{{"vYkFunct", "GET_QUORIN_CARD_TYPE"}}, Json("0", "ZQ_OK", "GET_QUORIN_CARD_TYPE", "32")},
      {{{"vYkFunct", "READER_UI_SIGNAL"}, {"iLightMode", "1"}, {"iSoundMode", "2"}},
       Json("0", "ZQ_OK", "READER_UI_SIGNAL")},
      {{{"vYkFunct", "GET_BLOCK_READ"}}, Json("0", "ZQ_OK", "GET_BLOCK_READ", block)},
      {WithKey({{"vYkFunct", "BLOCK_READ_PK"}, {"authMode", "96"}, {"blockAddress", "4"}}, "255"),
       Json("0", "ZQ_OK", "BLOCK_READ_PK", block)},
      {WithKey({{"vYkFunct", "BLOCK_WRITE_PK"},
                {"authMode", "96"},
                {"blockAddress", "4"},
                {"data", block}},
               "-1"),
       Json("0", "ZQ_OK", "BLOCK_WRITE_PK")},
      {WithKey({{"vYkFunct", "READER_KEY_WRITE"}, {"key_index", "1"}}, "255"),
       Json("0", "ZQ_OK", "READER_KEY_WRITE")},
      {WithKey({{"vYkFunct", "CARD_KEY_WRITE"},
                {"new_key1", "1"},
                {"new_key2", "2"},
                {"new_key3", "3"},
                {"new_key4", "4"},
                {"new_key5", "5"},
                {"new_key6", "6"},
                {"authMode", "96"}},
               "255"),
       Json("17", "UNSUPPORTED_CARD_TYPE", "CARD_KEY_WRITE")},
      {WithKey({{"vYkFunct", "WRITE_CARD_ACCESS"},
                {"authMode", "96"},
                {"protection", "1"},
                {"protection_address", "4"}},
               "255"),
       Json("17", "UNSUPPORTED_CARD_TYPE", "WRITE_CARD_ACCESS")},
      {WithKey({{"vYkFunct", "BLOCK_READ_PK"}, {"authMode", "97"}, {"blockAddress", "4"}}, "1"),
       Json("14", "AUTH_ERROR", "BLOCK_READ_PK", std::string(32, '0'))},
      // A parameter missing: headers and an empty body.
      {{{"vYkFunct", "BLOCK_READ_PK"}, {"authMode", "96"}, {"blockAddress", "4"}}, ""},
      // An unknown command: no bytes at all.
      {{{"vYkFunct", "FORMAT_CARD"}}, kNoReply},
      {{{"vYkFunct", "CLOSE_PORT"}}, Json("0", "ZQ_OK", "CLOSE_PORT")},
      {{{"vYkFunct", "GET_CARD_ID_EX"}}, Json("85", "READER_PORT_NOT_OPENED", "GET_CARD_ID_EX")},
  };
}

long RequestCount() {
  const char* text = std::getenv("VYK_SOAK_REQUESTS");
  return text != nullptr && *text != '\0' ? std::atol(text) : kDefaultRequests;
}

TEST(SoakTest, MixedRequestsGetRightRepliesAndMemoryStaysFlat) {
  ServerOptions options;
  options.scenario =
      "reader open\ncard c classic1k uid=04A10BFF\nfield c\n"
      "block c 4 000102030405060708090A0B0C0D0E0F\n";
  ServerProcess server(options);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const pid_t pid = server.pid();
  const std::vector<Step> round = Round();
  const long total = RequestCount();
  const long warm_up = std::max(300L, total / 10);

  long wrong = 0;
  long warm_resident = 0;
  long peak_after_warm_up = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < total; ++i) {
    const Step& step = round[static_cast<std::size_t>(i) % round.size()];
    // Whole rounds alternate between the two body forms.
    const bool multipart = (i / static_cast<long>(round.size())) % 2 == 1;
    const std::string reply =
        multipart ? server.PostMultipart(step.fields) : server.PostForm(UrlEncoded(step.fields));
    const bool right = step.body == kNoReply ? reply.empty()
                                             : reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 &&
                                                   BodyOf(reply) == step.body;
    if (!right && ++wrong <= 5) {
      ADD_FAILURE() << "request " << i << (multipart ? " (multipart) " : " ")
                    << UrlEncoded(step.fields) << "\nwanted: " << step.body << "\ngot: " << reply;
    }
    if (i + 1 == warm_up) warm_resident = ResidentKiB(pid);
    if (i + 1 > warm_up && (i + 1) % 100 == 0) {
      peak_after_warm_up = std::max(peak_after_warm_up, ResidentKiB(pid));
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long final_resident = ResidentKiB(pid);
  peak_after_warm_up = std::max(peak_after_warm_up, final_resident);
  std::printf(
      "soak: %ld requests in %.1f s (%.0f/s); resident after warm-up %ld KiB, peak %ld KiB, "
      "end %ld KiB; %ld wrong replies\n",
      total, seconds, static_cast<double>(total) / seconds, warm_resident, peak_after_warm_up,
      final_resident, wrong);

  EXPECT_EQ(wrong, 0);
  if (!kSanitized && total > warm_up) {
    EXPECT_LE(peak_after_warm_up - warm_resident, kFlatBoundKiB);
  }
  EXPECT_EQ(server.Interrupt(), 0) << server.Stderr().substr(0, 4000);
}

}  // namespace
}  // namespace vyk::test
