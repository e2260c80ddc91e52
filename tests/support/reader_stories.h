// What a person trying the service with a reader does, told once and run against each reader
// library: the simulator, and the PC/SC library with the virtual card in vpcd's reader.
#ifndef VYK_TESTS_SUPPORT_READER_STORIES_H_
#define VYK_TESTS_SUPPORT_READER_STORIES_H_

#include <string>

namespace vyk::test {

// The service running on one reader library, with an open reader and two cards at hand: a
// Classic 1K of UID B5614E90 and an NTAG213 of UID 04A10BFF112233, both in their factory state.
class StoryReader {
 public:
  virtual ~StoryReader() = default;
  // Puts the card "classic" or "tag" alone into the field, or empties it ("none").
  virtual void Field(const std::string& card) = 0;
  // The outcome of one form (Outcome in server_process.h).
  virtual std::string Do(const std::string& form) = 0;
};

// Each runs its story with gtest expectations.
void ClassicBlockWrittenThenReadBack(StoryReader& reader);
void TagPasswordAndProtection(StoryReader& reader);
void CardsSwappedWhileTheServiceRuns(StoryReader& reader);

}  // namespace vyk::test

#endif  // VYK_TESTS_SUPPORT_READER_STORIES_H_
