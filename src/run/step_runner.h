// The error trap of the run's long operations, written once. Each operation runs its steps through
// a StepRunner whose policy says which error numbers stay silent and what the trap does after the
// box (set a flag, count, log). The runner never stops an operation: it reports whether the step
// failed, and the operation decides where it goes on.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "run/run_shell.h"

namespace dbimport {

struct TrapPolicy {
  std::vector<int> silent;  // numbers handled without a message box
  // Called after the box (or in its place, for a silent number).
  std::function<void(const EngineError&)> after;
};

// The text of the trap's message box: "Fehlercode: N,\r\nFehlertext. D".
std::string TrapMessageText(const EngineError& e);

class StepRunner {
 public:
  StepRunner(RunShell& shell, TrapPolicy policy) : shell_(shell), policy_(std::move(policy)) {}

  // Runs one step. On a failure reports it under the policy and returns false.
  // After the step (and its trap) a pending request to end the program ends the run
  // (RunCancelled, see run/cancel.h).
  template <typename Step>
  bool Run(Step&& step) {
    bool done = false;
    try {
      std::forward<Step>(step)();
      done = true;
    } catch (const EngineError& e) {
      Trap(e);
    } catch (const std::exception& e) {
      Trap(EngineError(kErrInternal, std::string(ErrorDescription(kErrInternal)) + " " + e.what(), true));
    }
    AfterStep();
    return done;
  }

  // Applies the policy to a failure raised outside Run.
  void Trap(const EngineError& e);

 private:
  void AfterStep();  // the kill point of the fault tests and the cancel request

  RunShell& shell_;
  TrapPolicy policy_;
};

}  // namespace dbimport
