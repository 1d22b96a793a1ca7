/*
 * Keeps a stop request in one flag, which the signal handler sets and ordinary code polls.
 * g_cancellable decides whether ThrowIfCancelled acts on it, and g_installed pairs installing the
 * handlers with restoring the defaults. The request outlasts EndRunWatch until the next
 * BeginCancellableRun.
 */
#include "run/cancel.h"

#include <csignal>

namespace dbimport {

namespace {

volatile std::sig_atomic_t g_requested = 0;
bool g_cancellable = false;
bool g_installed = false;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void NoteRequest(int) { g_requested = 1; }

void Handle(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // a step that waits in a system call goes on and finishes
  for (int s : kSignals) ::sigaction(s, &sa, nullptr);
}

}  // namespace

void BeginCancellableRun() {
  // Cleared before the handlers go in, so a signal arriving right after the installation is not
  // wiped out.
  g_requested = 0;
  g_cancellable = true;
  if (!g_installed) Handle(NoteRequest);
  g_installed = true;
}

void EndCancellablePart() { g_cancellable = false; }

bool EndRunWatch() {
  g_cancellable = false;
  if (g_installed) Handle(SIG_DFL);
  g_installed = false;
  return g_requested != 0;
}

bool CancelRequested() { return g_requested != 0; }

void ThrowIfCancelled() {
  if (g_cancellable && g_requested != 0) throw RunCancelled{};
}

}  // namespace dbimport
