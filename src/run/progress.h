// Progress steps and the pacing of the run: every step updates the progress window and then yields
// a fixed number of times, so that the window repaints and the step stays visible. "/ID" skips the
// pauses after the first yield.
#pragma once

#include <cstdint>
#include <string>

#include "run/import_window.h"

namespace dbimport {

void StatusAnzeigen(ImportWindow& w, const std::string& Meldung, std::int32_t Prozent);
void Warten(ImportWindow& w, std::uint8_t Runden);

// The percentage before pass i of n: (100 / n) * i in double precision, rounded half to even.
// Throws EngineError 11 for n == 0.
std::int32_t PassPercent(std::int32_t n, std::int32_t i);

}  // namespace dbimport
