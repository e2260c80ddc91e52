// The simulated library as a whole: keeps the reader state in step with the scenario, field
// and state files, and logs every call. The C entry points (tolvane/c_exports.cpp) forward to
// one process-wide instance.
#ifndef VYK_SIM_SIMULATOR_H_
#define VYK_SIM_SIMULATOR_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "call_log.h"
#include "file_stamp.h"
#include "reader_state.h"
#include "tolvane/c_exports.h"

namespace sim {

// File paths; an empty one is unset.
struct SimConfig {
  std::string scenario_path;  // empty: the built-in default scenario
  std::string field_path;
  std::string log_path;
  std::string state_path;

  // VYK_SIM_SCENARIO, VYK_SIM_FIELD, VYK_SIM_LOG, VYK_SIM_STATE.
  static SimConfig FromEnvironment();
};

// What a `hang` or `crash` line makes a call do: never return, or end the process as a crashing
// library does (SIGABRT, or exit code 3 on Windows). Nothing without a fault.
void Misbehave(std::optional<CallFault> fault);
// `crash load`, read from VYK_SIM_SCENARIO as the library is loaded.
void CrashIfScenarioSaysAtLoad() noexcept;

// One call at a time, as the service makes them; no locking, so that MinGW builds without a
// thread library work too. While the scenario cannot be read, every call returns
// COMMUNICATION_ERROR. A changed scenario rebuilds the cards but keeps the reader open or closed
// unless its `reader` line changed.
class Simulator final : public tolvane::ReaderOperations {
 public:
  explicit Simulator(SimConfig config);

  int32_t Open() override;
  int32_t Close() override;
  int32_t CardId(CardIdOutputs& out) override;
  int32_t LastCardId(CardIdOutputs& out) override;
  int32_t CardType(uint8_t& type) override;
  int32_t ReadBlock(Block& out, int32_t address, int32_t auth_mode, const Key& key) override;
  int32_t WriteBlock(const Block& data, int32_t address, int32_t auth_mode,
                     const Key& key) override;
  int32_t UiSignal(int32_t light_mode, int32_t sound_mode) override;
  int32_t StoreReaderKey(const Key& key, uint8_t index) override;

 private:
  // Runs one library call on the current state; `inputs` and `outputs` give its log texts.
  template <typename Inputs, typename Operation, typename Outputs>
  int32_t Call(tolvane::Function function, Inputs inputs, Operation operation, Outputs outputs);

  // The current state, rebuilt when the scenario changed; nullptr while it is broken.
  ReaderState* Refresh();
  void Rebuild(std::string_view text, const std::string& source);
  // Whether the field file changed since the last look.
  bool RefreshFieldFile();
  void ApplyField();
  void Persist();

  // The reader as the last good scenario left it: what its `reader` line said, and whether the
  // calls since then left it open.
  struct ReaderMemo {
    bool scenario_open;
    bool open;
  };

  SimConfig config_;
  CallLog log_;
  std::optional<ReaderState> state_;
  std::optional<ReaderMemo> reader_;
  bool loaded_ = false;
  FileStamp scenario_stamp_;
  FileStamp field_stamp_;
  std::optional<std::string> field_file_name_;  // the field file's card name or "none"
};

}  // namespace sim

#endif  // VYK_SIM_SIMULATOR_H_
