#include "base/kill_point.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace dbimport {

namespace {

struct KillTarget {
  std::string name;
  long pass = 0;  // 0: no kill point armed
  long seen = 0;
  int signal = SIGKILL;
};

int SignalNamed(const std::string& name) {
  if (name == "TERM") return SIGTERM;
  if (name == "INT") return SIGINT;
  if (name == "HUP") return SIGHUP;
  return 0;
}

// "name:n" or "name:n:SIGNAL" (TERM, INT or HUP instead of KILL).
KillTarget Parse(const char* setting) {
  KillTarget t;
  if (setting == nullptr) return t;
  std::string rest = setting;
  std::string signal_name;
  std::size_t colon = rest.rfind(':');
  if (colon != std::string::npos && colon + 1 < rest.size() && SignalNamed(rest.substr(colon + 1)) != 0) {
    signal_name = rest.substr(colon + 1);
    rest.resize(colon);
  }
  colon = rest.rfind(':');
  if (colon == std::string::npos) return t;
  char* end = nullptr;
  const long n = std::strtol(rest.c_str() + colon + 1, &end, 10);
  if (end == rest.c_str() + colon + 1 || *end != '\0' || n < 1) return t;
  t.name = rest.substr(0, colon);
  t.pass = n;
  if (!signal_name.empty()) t.signal = SignalNamed(signal_name);
  return t;
}

KillTarget& Target() {
  static KillTarget target = Parse(std::getenv("DBIMPORT_KILL_AT"));
  return target;
}

}  // namespace

void detail::PassKillPoint(const char* name) {
  KillTarget& t = Target();
  if (t.pass == 0) {
    kill_points_unarmed.store(true, std::memory_order_relaxed);
    return;
  }
  if (t.name != name) return;
  if (++t.seen == t.pass) ::kill(::getpid(), t.signal);
}

}  // namespace dbimport
