// The scenario file: which cards exist, which one is in the field, what they hold and which
// library calls are forced to given results. Format: sim/README.md.
#ifndef VYK_SIM_SCENARIO_H_
#define VYK_SIM_SCENARIO_H_

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "card_kind.h"
#include "tolvane/functions.h"

namespace sim {

struct CardEntry {
  std::string name;
  CardKind kind;
  std::vector<uint8_t> uid;  // given or derived from the name
  uint8_t sak;               // given or the kind's
};

// A `block` or `page` line: one unit of raw memory set before the run.
struct MemoryPreset {
  std::string card;
  int address;
  std::vector<uint8_t> bytes;  // 16 for a block, 4 for a page
};

// A `force` line. Outputs left empty are not written.
struct ForcedCall {
  std::vector<int32_t> statuses{0};  // one per call, the last one repeating
  std::optional<uint8_t> sak;
  std::optional<std::vector<uint8_t>> uid;  // at most 10 bytes
  std::optional<uint8_t> uid_length;
  std::optional<uint8_t> type;
  std::optional<Block> data;
};

// A `hang` or `crash` line: what every call of a function does instead of its work, as a
// library that never returns or that takes its process down.
enum class CallFault { kHang, kCrash };

struct Scenario {
  bool reader_open = false;
  std::vector<CardEntry> cards;
  std::optional<std::string> field;  // empty: no card in the field
  std::vector<MemoryPreset> presets;
  std::map<tolvane::Function, ForcedCall> forces;
  std::map<tolvane::Function, int> delays;  // milliseconds each call of the function takes
  std::map<tolvane::Function, CallFault> faults;
  bool crash_at_load = false;  // loading the library ends the process
  // The card in the field leaves it at this BlockWrite_PK (1: the first one that reaches it).
  std::optional<int> pull_at_write;

  const CardEntry* FindCard(std::string_view name) const;
};

class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(int line, const std::string& message);
  int line() const { return line_; }

 private:
  int line_;
};

// Throws ScenarioError naming the first offending line. Error texts never quote hex data,
// which may hold keys.
Scenario ParseScenario(std::string_view text);

// Used when no scenario file is given: an NTAG213 `tag` in the field holding one URL record
// (https://example.com), a Classic 1K `card` aside in its factory state, the reader closed.
extern const std::string_view kDefaultScenario;

}  // namespace sim

#endif  // VYK_SIM_SCENARIO_H_
