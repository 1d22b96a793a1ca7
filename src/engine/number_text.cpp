#include "engine/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace dbimport::detail {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Builds the normalised number from integer and fraction digit strings.
DecimalNumber Make(bool negative, std::string digits, int exponent) {
  std::size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (digits.empty()) return DecimalNumber{false, "", 0};
  return DecimalNumber{negative, std::move(digits), exponent};
}

// Reads an exponent suffix "E[+-]digits" at `pos`; false when malformed.
bool ReadExponent(std::string_view s, std::size_t& pos, long& exponent) {
  exponent = 0;
  if (pos >= s.size() || (s[pos] != 'E' && s[pos] != 'e')) return true;
  ++pos;
  bool neg = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) neg = s[pos++] == '-';
  if (pos >= s.size() || !IsDigit(s[pos])) return false;
  for (; pos < s.size() && IsDigit(s[pos]); ++pos) {
    if (exponent < 100000) exponent = exponent * 10 + (s[pos] - '0');
  }
  if (neg) exponent = -exponent;
  return true;
}

}  // namespace

std::optional<DecimalNumber> ParseGermanNumber(std::string_view text) {
  const std::string_view s = Trim(text);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  std::string digits;
  // Integer part: plain digits, or a first group of 1-3 digits followed by ".ddd" groups.
  std::size_t first_group = 0;
  while (pos < s.size() && IsDigit(s[pos])) {
    digits.push_back(s[pos++]);
    ++first_group;
  }
  if (pos < s.size() && s[pos] == '.') {
    if (first_group == 0 || first_group > 3) return std::nullopt;
    while (pos < s.size() && s[pos] == '.') {
      ++pos;
      for (int i = 0; i < 3; ++i) {
        if (pos >= s.size() || !IsDigit(s[pos])) return std::nullopt;
        digits.push_back(s[pos++]);
      }
      if (pos < s.size() && IsDigit(s[pos])) return std::nullopt;
    }
  }
  const bool had_integer = !digits.empty();
  int fraction_digits = 0;
  if (pos < s.size() && s[pos] == ',') {
    ++pos;
    while (pos < s.size() && IsDigit(s[pos])) {
      digits.push_back(s[pos++]);
      ++fraction_digits;
    }
  }
  if (!had_integer && fraction_digits == 0) return std::nullopt;
  long exponent = 0;
  if (!ReadExponent(s, pos, exponent) || pos != s.size()) return std::nullopt;
  return Make(negative, std::move(digits), static_cast<int>(exponent - fraction_digits));
}

std::optional<DecimalNumber> ParsePlainDecimal(std::string_view s) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) negative = s[pos++] == '-';
  std::string digits;
  while (pos < s.size() && IsDigit(s[pos])) digits.push_back(s[pos++]);
  const bool had_integer = !digits.empty();
  int fraction_digits = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && IsDigit(s[pos])) {
      digits.push_back(s[pos++]);
      ++fraction_digits;
    }
  }
  if ((!had_integer && fraction_digits == 0) || pos != s.size()) return std::nullopt;
  return Make(negative, std::move(digits), -fraction_digits);
}

DecimalNumber DecimalFromDouble(double v) {
  if (!std::isfinite(v) || v == 0) return {};
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  // "-d.ddde+XX"
  std::size_t pos = 0;
  const bool negative = s[0] == '-';
  if (negative) ++pos;
  std::string digits;
  int fraction = 0;
  bool after_point = false;
  for (; pos < s.size() && s[pos] != 'e'; ++pos) {
    if (s[pos] == '.') {
      after_point = true;
      continue;
    }
    digits.push_back(s[pos]);
    if (after_point) ++fraction;
  }
  const int exp = std::atoi(std::string(s.substr(pos + 1)).c_str());
  return Make(negative, std::move(digits), exp - fraction);
}

DecimalNumber DecimalFromInt(std::int64_t v) {
  const bool negative = v < 0;
  std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return Make(negative, std::to_string(mag), 0);
}

std::optional<std::int64_t> RoundToInt64(const DecimalNumber& n, int scale) {
  if (n.digits.empty()) return 0;
  const long exp = static_cast<long>(n.exponent) + scale;
  std::string whole;
  bool round_up = false;
  if (exp >= 0) {
    if (static_cast<long>(n.digits.size()) + exp > 19) return std::nullopt;
    whole = n.digits + std::string(static_cast<std::size_t>(exp), '0');
  } else {
    const long frac_len = -exp;
    const long int_len = static_cast<long>(n.digits.size()) - frac_len;
    std::string_view frac;
    if (int_len > 0) {
      whole = n.digits.substr(0, static_cast<std::size_t>(int_len));
      frac = std::string_view(n.digits).substr(static_cast<std::size_t>(int_len));
    } else {
      whole = "0";
      // Leading zeros of the fraction: the first fraction digit is below 5 unless int_len == 0.
      if (int_len < 0) return 0;
      frac = n.digits;
    }
    if (whole.size() > 19) return std::nullopt;
    const char first = frac.empty() ? '0' : frac[0];
    if (first > '5') {
      round_up = true;
    } else if (first == '5') {
      // digits has no trailing zeros, so anything after the 5 makes it more than a half.
      const bool exactly_half = frac.size() == 1;
      round_up = !exactly_half || ((whole.back() - '0') % 2 == 1);
    }
  }
  // At most 19 digits: the magnitude fits in 64 unsigned bits, and so does one more.
  std::uint64_t mag = 0;
  for (char c : whole) mag = mag * 10 + static_cast<unsigned>(c - '0');
  if (round_up) ++mag;
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (n.negative ? 1u : 0u);
  if (mag > limit) return std::nullopt;
  if (n.negative) return mag == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
  return static_cast<std::int64_t>(mag);
}

double ToDouble(const DecimalNumber& n) {
  if (n.digits.empty()) return 0.0;
  if (n.exponent + static_cast<long>(n.digits.size()) > 400) {
    return n.negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (n.exponent + static_cast<long>(n.digits.size()) < -400) return 0.0;
  const std::string text = (n.negative ? "-" : "") + n.digits + "e" + std::to_string(n.exponent);
  double v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    return n.exponent > 0
               ? (n.negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity())
               : 0.0;
  }
  return v;
}

namespace {

// Digits and point of `n` in fixed notation with separator `point`.
std::string FixedText(const DecimalNumber& n, char point) {
  if (n.digits.empty()) return "0";
  std::string out = n.negative ? "-" : "";
  const long len = static_cast<long>(n.digits.size());
  if (n.exponent >= 0) {
    out += n.digits + std::string(static_cast<std::size_t>(n.exponent), '0');
  } else if (-n.exponent >= len) {
    out += std::string("0") + point + std::string(static_cast<std::size_t>(-n.exponent - len), '0') + n.digits;
  } else {
    out += n.digits.substr(0, static_cast<std::size_t>(len + n.exponent)) + point +
           n.digits.substr(static_cast<std::size_t>(len + n.exponent));
  }
  return out;
}

}  // namespace

std::string PlainText(const DecimalNumber& n) { return FixedText(n, '.'); }

std::string GermanTextOfDouble(double v, int precision) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
  if (v == 0) return "0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
  const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = s.find('e');
  const int exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
  std::string mantissa;
  bool negative = false;
  for (char c : s.substr(0, e)) {
    if (c == '-')
      negative = true;
    else if (c != '.')
      mantissa.push_back(c);
  }
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  if (exp10 >= -5 && exp10 < precision) {
    DecimalNumber n = Make(negative, mantissa, exp10 - static_cast<int>(mantissa.size()) + 1);
    return FixedText(n, ',');
  }
  std::string out = negative ? "-" : "";
  out += mantissa.substr(0, 1);
  if (mantissa.size() > 1) {
    out += ',';
    out.append(mantissa, 1);
  }
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, "E%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
  return out + ebuf;
}

std::string GermanTextOfCurrency(std::int64_t ten_thousandths) {
  DecimalNumber n = DecimalFromInt(ten_thousandths);
  if (!n.digits.empty()) n.exponent -= 4;
  return FixedText(n, ',');
}

std::string GermanTextOfDecimal(const DecimalNumber& n) { return FixedText(n, ','); }

}  // namespace dbimport::detail
