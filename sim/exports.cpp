// The simulator behind the C entry points (tolvane/c_exports.cpp): one process-wide instance.
#include "simulator.h"
#include "tolvane/c_exports.h"

tolvane::ReaderOperations& tolvane::LibraryOperations() {
  static sim::Simulator instance(sim::SimConfig::FromEnvironment());
  return instance;
}

namespace {

// Runs as the library is loaded.
const bool kLoadChecked = (sim::CrashIfScenarioSaysAtLoad(), true);

}  // namespace
