/*
 * Writes the reader keys and card memories as lines of text and reads them back into a state
 * already built from the scenario. LoadState works in two phases: it parses the whole file into
 * local copies, then applies them, so an error found while parsing leaves the state untouched.
 * SaveState writes all key slots and cards each time, in the form that LoadState expects.
 */
#include "state_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "file_stamp.h"

namespace sim {

namespace {

// A parsed `card` line, held back until the whole file has proved well formed.
struct SavedCard {
  std::string name;
  std::string kind;
  std::vector<uint8_t> uid;
  std::vector<uint8_t> memory;
};

[[noreturn]] void Malformed(const std::string& path, int line) {
  throw std::runtime_error("state file " + path + " line " + std::to_string(line) +
                           " is malformed");
}

}  // namespace

bool LoadState(const std::string& path, ReaderState& state) {
  const std::optional<std::string> text = ReadFile(path);
  if (!text) return false;

  // Starts from the present keys, so a slot the file does not mention keeps its key. If a slot is
  // listed twice, the last line wins.
  KeyStore keys = state.keys();
  std::vector<SavedCard> saved;
  std::istringstream lines(*text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream tokens(line);
    std::string directive;
    // Extraction fails on a blank line; when it succeeds the word is not empty, so directive[0]
    // exists.
    if (!(tokens >> directive) || directive[0] == '#') continue;
    std::string rest;
    if (directive == "key") {
      std::size_t index = 0;
      std::string hex;
      // The range check must come before keys[index] is used below.
      if (!(tokens >> index >> hex) || index >= kKeySlots) Malformed(path, number);
      const std::optional<std::vector<uint8_t>> key = ParseHex(hex);
      if (!key || key->size() != keys[index].size()) Malformed(path, number);
      std::copy(key->begin(), key->end(), keys[index].begin());
    } else if (directive == "card") {
      SavedCard card;
      std::string uid;
      std::string memory;
      if (!(tokens >> card.name >> card.kind >> uid >> memory)) Malformed(path, number);
      std::optional<std::vector<uint8_t>> uid_bytes = ParseHex(uid);
      std::optional<std::vector<uint8_t>> memory_bytes = ParseHex(memory);
      if (!uid_bytes || !memory_bytes) Malformed(path, number);
      card.uid = std::move(*uid_bytes);
      card.memory = std::move(*memory_bytes);
      saved.push_back(std::move(card));
    } else {
      Malformed(path, number);
    }
    // Anything after the expected fields makes the line malformed, for both directives.
    if (tokens >> rest) Malformed(path, number);
  }

  state.RestoreKeys(keys);
  for (SavedCard& saved_card : saved) {
    // A card the scenario has since changed starts afresh.
    Card* card = state.FindCard(saved_card.name);
    // The size check matters because Restore takes the bytes as the card's entire memory.
    if (card != nullptr && card->info().name == saved_card.kind &&
        card->identity().uid == saved_card.uid &&
        card->memory().size() == saved_card.memory.size()) {
      card->Restore(std::move(saved_card.memory));
    }
  }
  return true;
}

void SaveState(const std::string& path, const ReaderState& state) {
  // Written beside the target and renamed over it, so a reader never sees half a file.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << "# vyk-server reader simulator state: reader keys and card memories\n";
    for (std::size_t index = 0; index < kKeySlots; ++index) {
      file << "key " << index << ' ' << ToHex(state.keys()[index]) << '\n';
    }
    for (const NamedCard& named : state.cards()) {
      file << "card " << named.name << ' ' << named.card->info().name << ' '
           << ToHex(named.card->identity().uid) << ' ' << ToHex(named.card->memory()) << '\n';
    }
    // Buffered output may fail only when it is written out, so the flush comes before the check.
    // Throwing here skips the rename and keeps the previous file.
    file.flush();
    if (!file) throw std::runtime_error("cannot write state file " + temporary);
  }
  // The block above has closed the stream by now; Windows can refuse to rename a file that is
  // still open.
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) throw std::runtime_error("cannot replace state file " + path + ": " + error.message());
}

}  // namespace sim
