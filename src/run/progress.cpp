#include "run/progress.h"

#include <cmath>

#include "base/error.h"

namespace dbimport {

void StatusAnzeigen(ImportWindow& w, const std::string& Meldung, std::int32_t Prozent) {
  w.shell.ShowStep(Prozent, Meldung, std::to_string(Prozent) + " %");
  Warten(w, 5);
}

void Warten(ImportWindow& w, std::uint8_t Runden) {
  for (int outer = 0; outer <= Runden; ++outer) {
    for (int inner = 0; inner <= 500; ++inner) {
      w.shell.YieldToWindowSystem();
      if (w.SchalterID) return;
    }
  }
}

std::int32_t PassPercent(std::int32_t n, std::int32_t i) {
  if (n == 0) throw EngineError(kErrDivisionByZero);
  const double p = (100.0 / static_cast<double>(n)) * static_cast<double>(i);
  // nearbyint rounds in the current mode, which is to nearest with ties to even.
  const double r = std::nearbyint(p);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) throw EngineError(kErrOverflow);
  return static_cast<std::int32_t>(r);
}

}  // namespace dbimport
