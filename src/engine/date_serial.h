// Dates as the engine's values hold them: day serials counted from 30.12.1899, the fraction being
// the time of day (for days before the epoch the fraction still counts forward from midnight, so
// -1.25 is 29.12.1899 06:00). Conversions to and from calendar fields and the ISO text that the
// engine stores ('YYYY-MM-DD HH:MM:SS', with '.fff' when the time has milliseconds).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dbimport::detail {

struct CivilDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The day serials of 1.1.100 and 31.12.9999, the first and last day a date may fall on. The time
// counts forward from the day's start, also before 30.12.1899 where the serial is the negative day
// minus the time: every serial above kFirstDaySerial - 1 and below kLastDaySerial + 1 is a date.
inline constexpr double kFirstDaySerial = -657434.0;
inline constexpr double kLastDaySerial = 2958465.0;

// True for a serial of that range (so neither infinite nor NaN): only such a serial
// is a date; any other number in a date's place is a conversion error, never an invented date.
bool IsDateSerialInRange(double serial);

bool IsValidCivilDate(int year, int month, int day);
// The serial of a valid date and time (fields in range; see IsValidCivilDate).
double SerialFromCivil(const CivilDateTime& c);
// The calendar fields of `serial`, rounded to the millisecond. A serial out of range gives the
// fields of 30.12.1899 (callers check IsDateSerialInRange first); it is never cast out of range.
CivilDateTime CivilFromSerial(double serial);

// 'YYYY-MM-DD HH:MM:SS' (plus '.fff' for milliseconds) of `serial`; the second form writes it into
// `out` and returns its length.
using IsoText = std::array<char, 32>;
std::string IsoTextFromSerial(double serial);
std::size_t IsoTextFromSerial(double serial, IsoText& out);
// Reads 'YYYY-MM-DD', optionally followed by ' ' or 'T' and 'HH:MM', 'HH:MM:SS' or 'HH:MM:SS.f...'.
std::optional<double> SerialFromIsoText(std::string_view text);

}  // namespace dbimport::detail
