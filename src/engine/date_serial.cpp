/*
 * Converts between day serials, calendar fields and ISO text, holding no state of its own. Serials
 * and fields meet in a count of days from 1.1.1970, which kEpochDaysFrom1970 shifts to the
 * serial's epoch. Text is written by splitting a serial into fields and read by parsing fields,
 * checking them and joining them into a serial. Unreadable text gives nullopt, while a serial out
 * of range gives the default fields, so callers have to check the range themselves.
 */
#include "engine/date_serial.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dbimport::detail {

namespace {

constexpr long long kEpochDaysFrom1970 = -25569;  // 30.12.1899 counted from 1.1.1970

// Days since 1.1.1970 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day last, where it shifts no other month.
  y -= m <= 2;
  // Integer division truncates toward zero; taking off 399 first makes it round down for negative
  // years.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * month + 2) / 5 gives the days before a month counted from March: 0 for March, 31 for
  // April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 30.12.1899 this is 4 * 146097 + 109511 - 719468 = -25569, the value of kEpochDaysFrom1970.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& year, int& month, int& day) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take out the leap days before dividing by 365. The last one matters on the final
  // day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// Reads exactly `count` digits and moves `pos` past them; on short input or a non-digit it returns
// -1 and leaves `pos` alone.
int ReadDigits(std::string_view s, std::size_t& pos, std::size_t count) {
  if (pos + count > s.size()) return -1;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  pos += count;
  return v;
}

}  // namespace

bool IsDateSerialInRange(double serial) {
  return std::isfinite(serial) && serial > kFirstDaySerial - 1.0 && serial < kLastDaySerial + 1.0;
}

bool IsValidCivilDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

double SerialFromCivil(const CivilDateTime& c) {
  const long long days =
      DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) - kEpochDaysFrom1970;
  const double time = (((c.hour * 60.0 + c.minute) * 60.0 + c.second) * 1000.0 + c.millisecond) / 86400000.0;
  // Before the epoch the time is subtracted, so 28.12.1899 18:00 is -2 - 0.75 = -2.75.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

CivilDateTime CivilFromSerial(double serial) {
  if (!IsDateSerialInRange(serial)) return CivilDateTime{};
  // Truncation, not floor, matches that form: -2.75 splits into day -2 and 0.75, where floor would
  // give day -3.
  double whole = std::trunc(serial);
  long long ms = std::llround(std::fabs(serial - whole) * 86400000.0);
  if (ms >= 86400000) {  // rounding reached the next midnight
    ms -= 86400000;
    whole += serial >= 0 ? 1 : -1;
  }
  // A negative serial with a time counts its time forward from the day of its whole part.
  CivilDateTime c;
  CivilFromDays(static_cast<long long>(whole) + kEpochDaysFrom1970, c.year, c.month, c.day);
  c.hour = static_cast<int>(ms / 3600000);
  c.minute = static_cast<int>(ms / 60000 % 60);
  c.second = static_cast<int>(ms / 1000 % 60);
  c.millisecond = static_cast<int>(ms % 1000);
  return c;
}

std::size_t IsoTextFromSerial(double serial, IsoText& out) {
  const CivilDateTime c = CivilFromSerial(serial);
  if (c.year >= 0 && c.year <= 9999) {
    // Written digit by digit: every date the engine stores passes here.
    auto put = [&](std::size_t at, int value, int digits) {
      // Fills from the last digit backwards, so leading zeros come by themselves.
      for (int i = digits - 1; i >= 0; --i, value /= 10)
        out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, c.year, 4);
    out[4] = '-';
    put(5, c.month, 2);
    out[7] = '-';
    put(8, c.day, 2);
    out[10] = ' ';
    put(11, c.hour, 2);
    out[13] = ':';
    put(14, c.minute, 2);
    out[16] = ':';
    put(17, c.second, 2);
    // No terminating NUL is written here; the returned length alone marks the end of the text.
    if (c.millisecond == 0) return 19;
    out[19] = '.';
    put(20, c.millisecond, 3);
    return 23;
  }
  // Rounding can carry the last half millisecond of 31.12.9999 into year 10000, whose five digits
  // do not fit the fixed positions above.
  int n;
  if (c.millisecond != 0) {
    n = std::snprintf(out.data(), out.size(), "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.day, c.hour,
                      c.minute, c.second, c.millisecond);
  } else {
    n = std::snprintf(out.data(), out.size(), "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                      c.second);
  }
  return std::min(static_cast<std::size_t>(n > 0 ? n : 0), out.size() - 1);
}

std::string IsoTextFromSerial(double serial) {
  IsoText text;
  // The arguments may be evaluated in either order: data() is the same pointer before and after
  // the text is written.
  return std::string(text.data(), IsoTextFromSerial(serial, text));
}

std::optional<double> SerialFromIsoText(std::string_view s) {
  std::size_t pos = 0;
  CivilDateTime c;
  c.year = ReadDigits(s, pos, 4);
  if (c.year < 0 || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  c.month = ReadDigits(s, pos, 2);
  if (c.month < 0 || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  c.day = ReadDigits(s, pos, 2);
  if (c.day < 0 || !IsValidCivilDate(c.year, c.month, c.day)) return std::nullopt;
  if (pos < s.size()) {
    if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
    ++pos;
    c.hour = ReadDigits(s, pos, 2);
    if (c.hour < 0 || pos >= s.size() || s[pos++] != ':') return std::nullopt;
    c.minute = ReadDigits(s, pos, 2);
    if (c.minute < 0) return std::nullopt;
    if (pos < s.size()) {
      if (s[pos++] != ':') return std::nullopt;
      c.second = ReadDigits(s, pos, 2);
      if (c.second < 0) return std::nullopt;
      if (pos < s.size()) {
        // A point needs at least one digit after it.
        if (s[pos++] != '.' || pos >= s.size()) return std::nullopt;
        double scale = 100;
        double ms = 0;
        for (; pos < s.size(); ++pos) {
          if (s[pos] < '0' || s[pos] > '9') return std::nullopt;
          // Digits weigh 100, 10, 1, 0.1 and so on, so '.1234' sums to 123.4 and is stored as 123
          // ms.
          ms += (s[pos] - '0') * scale;
          scale /= 10;
        }
        c.millisecond = static_cast<int>(std::lround(ms));
        // '.9996' rounds to 1000, which is held at 999 rather than carried into the seconds.
        if (c.millisecond > 999) c.millisecond = 999;
      }
    }
    if (c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
  }
  return SerialFromCivil(c);
}

}  // namespace dbimport::detail
