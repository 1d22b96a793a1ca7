#include "base/kill_point.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace dbimport {

namespace {

struct KillTarget {
  std::string name;
  long pass = 0;  // 0: no kill point armed
  long seen = 0;
};

KillTarget& Target() {
  static KillTarget target = [] {
    KillTarget t;
    const char* spec = std::getenv("DBIMPORT_KILL_AT");
    if (spec == nullptr) return t;
    const char* colon = std::strrchr(spec, ':');
    if (colon == nullptr) return t;
    char* end = nullptr;
    const long n = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || *end != '\0' || n < 1) return t;
    t.name.assign(spec, colon);
    t.pass = n;
    return t;
  }();
  return target;
}

}  // namespace

void KillPoint(const char* name) {
  KillTarget& t = Target();
  if (t.pass == 0 || t.name != name) return;
  if (++t.seen == t.pass) ::kill(::getpid(), SIGKILL);
}

}  // namespace dbimport
