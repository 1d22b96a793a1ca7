#include "run/step_runner.h"

#include <algorithm>

#include "base/kill_point.h"
#include "run/cancel.h"

namespace dbimport {

std::string TrapMessageText(const EngineError& e) {
  return "Fehlercode: " + std::to_string(e.number()) + ",\r\nFehlertext. " + e.description();
}

void StepRunner::Trap(const EngineError& e) {
  const bool silent = std::find(policy_.silent.begin(), policy_.silent.end(), e.number()) != policy_.silent.end();
  if (!silent) shell_.ShowMessage(TrapMessageText(e), MessageButtons::kOk, "");
  if (policy_.after) policy_.after(e);
}

void StepRunner::AfterStep() {
  KillPoint(kKillStep);
  ThrowIfCancelled();
}

}  // namespace dbimport
