// Ending a run in order when the user or the system asks the program to stop (SIGTERM, SIGINT,
// SIGHUP). The signal handlers only note the request. While a run is under way and can still be
// undone, StepRunner looks at the request after every step and throws RunCancelled; the
// conversion run catches it, removes what the run built and ends the program with kExitRefused.
// Once the run has begun to hand its results over (the old settings are removed from then on),
// a request is no longer acted on and the run finishes.
#pragma once

namespace dbimport {

struct RunCancelled {};

// From the start of a run: installs the handlers and lets StepRunner act on a request.
void BeginCancellableRun();
// The run can no longer be undone: requests are noted but not acted on.
void EndCancellablePart();
// The run is over (refused, cancelled, or the program ends): the default handling of the
// signals comes back. Returns true when a request came meanwhile.
bool EndRunWatch();

bool CancelRequested();
// Throws RunCancelled when a request is pending and the run can still be undone.
void ThrowIfCancelled();

}  // namespace dbimport
