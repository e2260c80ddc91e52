#include "simulator.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "state_file.h"

namespace sim {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  // A std::string must not be built from a null pointer, so an unset variable becomes the empty
  // path that means "unset".
  return value == nullptr ? std::string() : std::string(value);
}

std::string IdOutputs(const CardIdOutputs& out) {
  return "sak=" + ToHex(&out.sak, 1) + " uid=" + ToHex(out.uid) +
         " uidlen=" + std::to_string(out.uid_length);
}

std::string BlockInputs(int32_t address, int32_t auth_mode, const Key& key) {
  return "block=" + std::to_string(address) + " auth=" + std::to_string(auth_mode) +
         " key=" + ToHex(key);
}

std::string NoText() { return std::string(); }

std::string FirstWord(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return std::string();
  // For "  tag\n" start is 2 and the end 5, so 3 characters are taken. If the word ends the text,
  // npos minus start is still large and substr stops at the end.
  return text.substr(start, text.find_first_of(" \t\r\n", start) - start);
}

}  // namespace

void Misbehave(std::optional<CallFault> fault) {
  if (!fault) return;
  if (*fault == CallFault::kCrash) std::abort();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void CrashIfScenarioSaysAtLoad() noexcept {
  try {
    const std::string path = Environment("VYK_SIM_SCENARIO");
    const std::optional<std::string> text = path.empty() ? std::nullopt : ReadFile(path);
    if (text && ParseScenario(*text).crash_at_load) std::abort();
  } catch (...) {
    // A scenario that cannot be read or parsed is reported at the first call, as always.
  }
}

SimConfig SimConfig::FromEnvironment() {
  // The values are matched by position, so their order must follow the fields of SimConfig.
  return {Environment("VYK_SIM_SCENARIO"), Environment("VYK_SIM_FIELD"), Environment("VYK_SIM_LOG"),
          Environment("VYK_SIM_STATE")};
}

// log_ reads config_, not the parameter, which has been moved from by then. This relies on config_
// being declared before log_.
Simulator::Simulator(SimConfig config) : config_(std::move(config)), log_(config_.log_path) {}

template <typename Inputs, typename Operation, typename Outputs>
int32_t Simulator::Call(tolvane::Function function, Inputs inputs, Operation operation,
                        Outputs outputs) {
  ReaderState* const state = Refresh();
  if (state != nullptr && state->DelayMs(function) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(state->DelayMs(function)));
  }
  if (state != nullptr) Misbehave(state->FaultOf(function));
  const int32_t status = state != nullptr ? operation(*state) : tolvane::COMMUNICATION_ERROR;
  if (state != nullptr && state->TakeChanges()) Persist();
  // The texts are built only for a log: the service is benchmarked with the simulator.
  if (log_.enabled()) log_.Call(function, inputs(), status, outputs());
  return status;
}

// A scenario file is read on the first call and whenever its stamp differs; the built-in one is
// read once. The pointer returned is valid until the next rebuild.
ReaderState* Simulator::Refresh() {
  bool rebuilt = false;
  if (config_.scenario_path.empty()) {
    if (!loaded_) {
      Rebuild(kDefaultScenario, "(built in)");
      rebuilt = true;
    }
  } else {
    const FileStamp stamp = StampFile(config_.scenario_path);
    if (!loaded_ || stamp != scenario_stamp_) {
      // Stored before the file is read, and even if reading fails. A change made after the stamp
      // was taken shows up next time, and a broken file is reported once, not on every call.
      scenario_stamp_ = stamp;
      const std::optional<std::string> text =
          stamp.exists ? ReadFile(config_.scenario_path) : std::nullopt;
      if (text) {
        Rebuild(*text, config_.scenario_path);
      } else {
        state_.reset();
        log_.Error("cannot read scenario " + config_.scenario_path);
      }
      rebuilt = true;
    }
  }
  loaded_ = true;
  // Kept out of the condition below so that it runs on every call and its stamp stays current.
  const bool field_changed = RefreshFieldFile();
  // A rebuilt state knows nothing of the field file, so the field is applied again even if that
  // file did not change.
  if (state_ && (rebuilt || field_changed)) ApplyField();
  return state_ ? &*state_ : nullptr;
}

void Simulator::Rebuild(std::string_view text, const std::string& source) {
  if (state_) reader_ = ReaderMemo{state_->ScenarioOpen(), state_->open()};
  state_.reset();
  try {
    state_.emplace(ParseScenario(text));
  } catch (const ScenarioError& error) {
    log_.Error("scenario " + source + " " + error.what());
    return;
  }
  // An edit (a card added, say) leaves the reader open or closed as the calls left it, so that
  // the service's next call still finds it open; a changed `reader` line itself decides.
  if (reader_ && reader_->scenario_open == state_->ScenarioOpen()) {
    state_->SetOpen(reader_->open);
  }
  if (config_.state_path.empty()) return;
  try {
    LoadState(config_.state_path, *state_);
  } catch (const std::runtime_error& error) {
    log_.Error(error.what());
  }
}

bool Simulator::RefreshFieldFile() {
  if (config_.field_path.empty()) return false;
  const FileStamp stamp = StampFile(config_.field_path);
  if (stamp == field_stamp_) return false;
  field_stamp_ = stamp;
  // A missing, unreadable or blank file leaves the name unset, and ApplyField then falls back to
  // the scenario's field. Deleting the file changes the stamp and so takes effect too.
  field_file_name_.reset();
  if (stamp.exists) {
    const std::optional<std::string> text = ReadFile(config_.field_path);
    if (text && !FirstWord(*text).empty()) field_file_name_ = FirstWord(*text);
  }
  return true;
}

void Simulator::ApplyField() {
  if (!field_file_name_) {
    state_->SetField(state_->ScenarioField());
    return;
  }
  // "none" becomes an empty optional, the way ReaderState is told that no card is present.
  const std::optional<std::string> name =
      *field_file_name_ == "none" ? std::nullopt : field_file_name_;
  if (!state_->SetField(name)) {
    log_.Error("field file " + config_.field_path + " names unknown card '" + *name + "'");
  }
}

void Simulator::Persist() {
  if (config_.state_path.empty()) return;
  try {
    SaveState(config_.state_path, *state_);
  } catch (const std::runtime_error& error) {
    log_.Error(error.what());
  }
}

int32_t Simulator::Open() {
  return Call(
      tolvane::Function::kOpen, NoText, [](ReaderState& state) { return state.Open(); }, NoText);
}

int32_t Simulator::Close() {
  return Call(
      tolvane::Function::kClose, NoText, [](ReaderState& state) { return state.Close(); }, NoText);
}

int32_t Simulator::CardId(CardIdOutputs& out) {
  return Call(
      tolvane::Function::kCardId, NoText, [&out](ReaderState& state) { return state.CardId(out); },
      [&out] { return IdOutputs(out); });
}

int32_t Simulator::LastCardId(CardIdOutputs& out) {
  return Call(
      tolvane::Function::kLastCardId, NoText,
      [&out](ReaderState& state) { return state.LastCardId(out); },
      [&out] { return IdOutputs(out); });
}

int32_t Simulator::CardType(uint8_t& type) {
  return Call(
      tolvane::Function::kCardType, NoText,
      [&type](ReaderState& state) { return state.CardType(type); },
      [&type] { return "type=" + std::to_string(type); });
}

int32_t Simulator::ReadBlock(Block& out, int32_t address, int32_t auth_mode, const Key& key) {
  return Call(
      tolvane::Function::kReadBlock, [&] { return BlockInputs(address, auth_mode, key); },
      [&](ReaderState& state) { return state.ReadBlock(out, address, auth_mode, key); },
      [&out] { return "data=" + ToHex(out); });
}

int32_t Simulator::WriteBlock(const Block& data, int32_t address, int32_t auth_mode,
                              const Key& key) {
  // The lambdas capture by reference, which works because Call runs them before it returns.
  return Call(
      tolvane::Function::kWriteBlock,
      [&] { return BlockInputs(address, auth_mode, key) + " data=" + ToHex(data); },
      [&](ReaderState& state) { return state.WriteBlock(data, address, auth_mode, key); }, NoText);
}

int32_t Simulator::UiSignal(int32_t light_mode, int32_t sound_mode) {
  return Call(
      tolvane::Function::kUiSignal,
      [=] {
        return "light=" + std::to_string(light_mode) + " sound=" + std::to_string(sound_mode);
      },
      [=](ReaderState& state) { return state.UiSignal(light_mode, sound_mode); }, NoText);
}

int32_t Simulator::StoreReaderKey(const Key& key, uint8_t index) {
  return Call(
      tolvane::Function::kStoreReaderKey,
      [&] { return "key=" + ToHex(key) + " index=" + std::to_string(index); },
      [&](ReaderState& state) { return state.StoreReaderKey(key, index); }, NoText);
}

}  // namespace sim
