// Numbers as text under German regional settings: reading "1.234,5", "-12", "2,5E3" into an exact
// decimal form, rounding it exactly (half to even), and writing numbers with a decimal comma the
// way the old runtime's standard text conversion did. Independent of the process's C locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbimport::detail {

// An exact decimal: (negative ? -1 : 1) * digits * 10^exponent. `digits` has no leading zeros
// ("" is zero).
struct DecimalNumber {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// Reads text as a number: optional blanks around it, an optional sign, digits with optional
// grouping dots (groups of exactly three after the first group), an optional decimal comma with
// digits, an optional exponent (E or e, optional sign, digits). Anything else: nullopt.
std::optional<DecimalNumber> ParseGermanNumber(std::string_view text);

// Reads the exact text of the engine's decimal and currency storage: optional '-', digits,
// optional '.' and digits.
std::optional<DecimalNumber> ParsePlainDecimal(std::string_view text);

// The exact decimal of a double (shortest round-trip digits).
DecimalNumber DecimalFromDouble(double v);
DecimalNumber DecimalFromInt(std::int64_t v);

// n * 10^scale rounded to a whole number, a half to the even neighbour; nullopt when the result
// does not fit in 64 bits.
std::optional<std::int64_t> RoundToInt64(const DecimalNumber& n, int scale = 0);
// The nearest double; may be infinite for huge numbers.
double ToDouble(const DecimalNumber& n);
// Plain exact text with a decimal point and no exponent ("-12.34", "0").
std::string PlainText(const DecimalNumber& n);

// Standard texts with a decimal comma. Doubles and singles show `precision` significant digits
// (15 and 7), in fixed notation when the decimal exponent lies in [-5, precision), else as
// mantissa and exponent ("1E+20", "1,5E-07").
std::string GermanTextOfDouble(double v, int precision);
std::string GermanTextOfCurrency(std::int64_t ten_thousandths);
std::string GermanTextOfDecimal(const DecimalNumber& n);

}  // namespace dbimport::detail
