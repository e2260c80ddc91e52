// NDEF messages for the tests, built byte by byte: one record, or several with MB and ME set.
#ifndef VYK_TESTS_UNIT_NDEF_TEST_RECORDS_H_
#define VYK_TESTS_UNIT_NDEF_TEST_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vyk::ndef::test {

using Bytes = std::vector<std::uint8_t>;

// One well-known (TNF 1) record, short form below 256 payload bytes; `flags` holds MB/ME.
inline Bytes WellKnown(std::uint8_t flags, const std::string& type, const Bytes& payload) {
  const bool short_record = payload.size() < 256;
  Bytes r{static_cast<std::uint8_t>(flags | (short_record ? 0x10 : 0x00) | 0x01),
          static_cast<std::uint8_t>(type.size())};
  if (short_record) {
    r.push_back(static_cast<std::uint8_t>(payload.size()));
  } else {
    for (int shift = 24; shift >= 0; shift -= 8) {
      r.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
    }
  }
  r.insert(r.end(), type.begin(), type.end());
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

// A message of one URI record: prefix code 0x04 ("https://") and `rest`.
inline Bytes UrlMessage(const std::string& rest) {
  Bytes payload{0x04};
  payload.insert(payload.end(), rest.begin(), rest.end());
  return WellKnown(0xC0, "U", payload);
}

// A message of one text record ("en", UTF-8) whose whole size is exactly `size` bytes.
// REQUIRES: 7 <= size < 260 (short record) or size >= 263 (long record).
inline Bytes MessageOfSize(std::size_t size) {
  // Header, type length, payload length (1 or 4), type "T", then the payload.
  const std::size_t overhead = size < 260 ? 4 : 7;
  Bytes payload{0x02, 'e', 'n'};
  payload.resize(size - overhead, 'x');
  return WellKnown(0xC0, "T", payload);
}

}  // namespace vyk::ndef::test

#endif  // VYK_TESTS_UNIT_NDEF_TEST_RECORDS_H_
