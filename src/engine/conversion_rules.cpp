// The conversion table. Each target type has one function below; ConvertForField dispatches on
// the field type. docs/conversion-rules.md lists the same rules as a table.
#include "engine/conversion_rules.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "engine/date_serial.h"
#include "engine/number_text.h"

namespace dbimport {

namespace {

using detail::DecimalNumber;

// The one way out for a value that ConvertForField cannot turn into the field's type, with a
// single error code for all such cases. Being noreturn, it lets the callers use a checked optional
// on the next line and end a branch without a return.
[[noreturn]] void Refuse() { throw EngineError(kErrConversion); }

// Blank and tab only: a line break at either end stays, and the readers below then meet it as a
// character of the text.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result points into the caller's characters and must not outlive them.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The number a text of 1 to 18 plain digits stands for (what its German reading gives, without
// building its digits); nullopt for any other text, which is read in full.
std::optional<std::int64_t> PlainDigits(std::string_view s) {
  // Eighteen digits reach at most 999999999999999999, below the 64-bit limit of about 9.2e18, so
  // the sum below cannot overflow; nineteen could.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (const char c : s) {
    // A sign, blank, comma or point sends the text to the full reader. Leading zeros do not: "007"
    // gives 7.
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The exact number a numeric value, a Yes/No (-1/0) or a numeric text stands for; nullopt for
// every other value. Dates are not numbers here.
std::optional<DecimalNumber> ExactNumber(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBoolean:
      return detail::DecimalFromInt(v.AsBool() ? -1 : 0);
    case Value::Kind::kByte:
    case Value::Kind::kInteger:
    case Value::Kind::kLong:
    case Value::Kind::kBigInt:
      return detail::DecimalFromInt(v.AsInt());
    case Value::Kind::kCurrency: {
      DecimalNumber n = detail::DecimalFromInt(v.AsInt());
      // The stored integer counts ten-thousandths: 12345 stands for 1.2345. Zero has no digits and
      // keeps its exponent.
      if (!n.digits.empty()) n.exponent -= 4;
      return n;
    }
    case Value::Kind::kSingle:
    case Value::Kind::kDouble:
      // Infinity and NaN have no decimal digits; the callers turn the nullopt into their own
      // error.
      if (!std::isfinite(v.AsDouble())) return std::nullopt;
      return detail::DecimalFromDouble(v.AsDouble());
    case Value::Kind::kDecimal:
      return detail::ParsePlainDecimal(v.AsText());
    case Value::Kind::kText:
      return detail::ParseGermanNumber(v.AsText());
    default:
      return std::nullopt;
  }
}

// Both bounds are inclusive. Integers are only compared, Singles and Doubles are rounded in
// binary, and Currency, Decimal and the remaining texts go through the exact decimal number, so
// that no digit is lost in a double on the way.
std::int64_t WholeNumber(const Value& v, std::int64_t min, std::int64_t max) {
  switch (v.kind()) {
    case Value::Kind::kByte:
    case Value::Kind::kInteger:
    case Value::Kind::kLong:
    case Value::Kind::kBigInt:
      if (v.AsInt() < min || v.AsInt() > max) Refuse();
      return v.AsInt();
    // Yes is -1, so a Byte field, whose minimum is 0, refuses Yes but takes No. The upper bound
    // needs no test, since each caller's maximum is above 0.
    case Value::Kind::kBoolean: {
      const std::int64_t b = v.AsBool() ? -1 : 0;
      if (b < min) Refuse();
      return b;
    }
    case Value::Kind::kText:
      // Texts such as "-5" or "2,5" give nullopt here and go on to ExactNumber below.
      if (const auto n = PlainDigits(v.AsText())) {
        if (*n < min || *n > max) Refuse();
        return *n;
      }
      break;
    default:
      break;
  }
  // Doubles round directly: their shortest digits and the binary value round alike except at
  // exact halves, where nearbyint (round half to even) is exact too.
  if (v.kind() == Value::Kind::kSingle || v.kind() == Value::Kind::kDouble) {
    const double d = v.AsDouble();
    if (!std::isfinite(d)) Refuse();
    // The range is tested after rounding: for a Byte, 255.4 becomes 255 and fits, while 255.5
    // becomes 256 and is refused. Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
    const double r = std::nearbyint(d);
    if (r < static_cast<double>(min) || r > static_cast<double>(max)) Refuse();
    return static_cast<std::int64_t>(r);
  }
  const auto n = ExactNumber(v);
  if (!n) Refuse();
  const auto r = detail::RoundToInt64(*n);
  if (!r || *r < min || *r > max) Refuse();
  return *r;
}

// A text is first compared with the words and only then read as a number; a text that is neither
// is refused.
Value ToBoolean(const Value& v) {
  if (v.kind() == Value::Kind::kBoolean) return v;
  if (v.kind() == Value::Kind::kText) {
    static constexpr std::string_view kTrue[] = {"wahr", "ja", "true", "yes", "on"};
    static constexpr std::string_view kFalse[] = {"falsch", "nein", "false", "no", "off"};
    // The words in the lists are compared with the folded text, so a word added there must be
    // written as FoldName would return it.
    const std::string folded = FoldName(Trim(v.AsText()));
    for (auto w : kTrue)
      if (folded == w) return Value::Boolean(true);
    for (auto w : kFalse)
      if (folded == w) return Value::Boolean(false);
  }
  if (v.kind() != Value::Kind::kText && !v.IsNumeric()) Refuse();
  const auto n = ExactNumber(v);
  if (!n) Refuse();
  // A number without digits is zero and means No; every other number, negative or fractional,
  // means Yes.
  return Value::Boolean(!n->digits.empty());
}

// Reads "d.m.yyyy", "d.m.yy" or "yyyy-mm-dd", each optionally followed by a time, or a time
// alone ("hh:mm" or "hh:mm:ss").
std::optional<double> DateFromText(std::string_view text) {
  const std::string_view s = Trim(text);
  std::size_t pos = 0;
  // Reads at most max_digits digits at pos and moves pos past them. The count it returns tells a
  // missing number from a zero and a two-digit year from a four-digit one.
  auto number = [&](int max_digits, int& out) {
    int digits = 0;
    out = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < max_digits) {
      out = out * 10 + (s[pos++] - '0');
      ++digits;
    }
    return digits;
  };
  detail::CivilDateTime c;
  bool has_date = false;
  const std::size_t colon = s.find(':');
  const std::size_t space = s.find(' ');
  // A colon with no space before it means there is no date part. "2024-01-31T10:30" therefore
  // counts as a time too, and is refused when no colon follows its first two digits.
  const bool time_only = colon != std::string_view::npos && (space == std::string_view::npos || space > colon);
  if (!time_only) {
    int a = 0, b = 0, y = 0;
    // Up to four digits, as this may be a day or a year: one or two digits and a point make it a
    // day, four digits and a hyphen a year.
    const int da = number(4, a);
    if (da == 0 || pos >= s.size()) return std::nullopt;
    if (s[pos] == '.' && da <= 2) {
      ++pos;
      if (number(2, b) == 0 || pos >= s.size() || s[pos] != '.') return std::nullopt;
      ++pos;
      // Two-digit years from 30 on belong to the 1900s, the others to the 2000s: "30" is 1930,
      // "29" is 2029. One or three digits are refused.
      const int dy = number(4, y);
      if (dy == 2)
        y += y >= 30 ? 1900 : 2000;
      else if (dy != 4)
        return std::nullopt;
      c.day = a;
      c.month = b;
      c.year = y;
    } else if (s[pos] == '-' && da == 4) {
      ++pos;
      if (number(2, b) == 0 || pos >= s.size() || s[pos] != '-') return std::nullopt;
      ++pos;
      // In this form y holds the day, and a the year.
      if (number(2, y) == 0) return std::nullopt;
      c.year = a;
      c.month = b;
      c.day = y;
    } else {
      return std::nullopt;
    }
    if (!detail::IsValidCivilDate(c.year, c.month, c.day)) return std::nullopt;
    has_date = true;
    if (pos == s.size()) return detail::SerialFromCivil(c);
    if (s[pos] != ' ') return std::nullopt;
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  if (number(2, c.hour) == 0 || pos >= s.size() || s[pos] != ':') return std::nullopt;
  ++pos;
  // The hour may have one digit, minutes and seconds need two: "8:05" is read, "8:5" is refused.
  if (number(2, c.minute) != 2) return std::nullopt;
  if (pos < s.size()) {
    if (s[pos] != ':') return std::nullopt;
    ++pos;
    if (number(2, c.second) != 2) return std::nullopt;
  }
  // The parts are built from digits alone and cannot be negative, so upper bounds suffice.
  // Anything left after the time refuses the whole text.
  if (pos != s.size() || c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
  // A time alone is put on 30.12.1899, the day ToText leaves out when it shows the value.
  if (!has_date) {
    c.year = 1899;
    c.month = 12;
    c.day = 30;
  }
  return detail::SerialFromCivil(c);
}

Value ToDate(const Value& v) {
  std::optional<double> serial;
  if (v.kind() == Value::Kind::kDate) {
    serial = v.AsDouble();
  } else if (v.kind() == Value::Kind::kText) {
    serial = DateFromText(v.AsText());
  } else if (v.IsNumeric()) {
    // A number is taken as the date serial itself, its fraction being the time of day.
    const auto n = ExactNumber(v);
    if (n) serial = detail::ToDouble(*n);
  }
  // A date's value from a foreign file is checked too: 1e308, infinity or NaN is no date.
  if (!serial || !detail::IsDateSerialInRange(*serial)) Refuse();
  return v.kind() == Value::Kind::kDate ? v : Value::Date(*serial);
}

// Singles and Doubles are used directly; other values pass through the exact decimal number and
// become a double once, at the end.
Value ToFloating(const Value& v, bool single) {
  double d;
  if (v.kind() == Value::Kind::kSingle || v.kind() == Value::Kind::kDouble) {
    d = v.AsDouble();
  } else {
    if (v.kind() != Value::Kind::kText && v.kind() != Value::Kind::kBoolean && !v.IsNumeric()) Refuse();
    const auto n = ExactNumber(v);
    if (!n) Refuse();
    d = detail::ToDouble(*n);
  }
  if (!std::isfinite(d)) Refuse();
  if (single) {
    // Tested before the cast, because converting a double beyond float's range is undefined: 1e39
    // is refused here.
    if (std::fabs(d) > std::numeric_limits<float>::max()) Refuse();
    return Value::Single(static_cast<float>(d));
  }
  return Value::Double(d);
}

Value ToCurrency(const Value& v) {
  if (v.kind() == Value::Kind::kCurrency) return v;
  if (v.kind() != Value::Kind::kText && v.kind() != Value::Kind::kBoolean && !v.IsNumeric()) Refuse();
  const auto n = ExactNumber(v);
  if (!n) Refuse();
  // Rounds at the fourth decimal place and gives ten-thousandths, the unit ExactNumber undoes: 1.5
  // becomes 15000.
  const auto r = detail::RoundToInt64(*n, 4);
  if (!r) Refuse();
  return Value::Currency(*r);
}

Value ToDecimal(const Value& v) {
  if (v.kind() == Value::Kind::kDecimal) return v;
  if (v.kind() != Value::Kind::kText && v.kind() != Value::Kind::kBoolean && !v.IsNumeric()) Refuse();
  const auto n = ExactNumber(v);
  // Counts the digits plus the zeros a positive exponent appends: 5 with exponent 27 has 28 places
  // and passes, with exponent 28 it is refused. A negative exponent adds nothing to the count.
  if (!n || static_cast<long>(n->digits.size()) + (n->exponent > 0 ? n->exponent : 0) > 28) Refuse();
  return Value::Decimal(detail::PlainText(*n));
}

// Null does not get here, as ConvertForField returns it first. An empty result, for instance from
// an empty Binary, meets the same zero-length rule as an empty text.
Value ToTextField(Value v, int type, int size, bool allow_zero_length) {
  Value out = v.kind() == Value::Kind::kText ? std::move(v) : Value::Text(ToText(v));
  const std::string& text = out.AsText();
  if (text.empty() && !allow_zero_length) throw EngineError(kErrZeroLengthText);
  // The limit counts characters, but UTF-8 never has fewer bytes than characters, so the count is
  // made only when the bytes exceed the size. "Größe" has 7 bytes and 5 characters and fits a size
  // of 5. A size of 0 means no limit.
  if (type == kTypeText && size > 0 && text.size() > static_cast<std::size_t>(size) &&
      Utf8Length(text) > static_cast<std::size_t>(size)) {
    throw EngineError(kErrFieldTooSmall);
  }
  return out;
}

Value ToBinary(const Value& v, int type, int size) {
  Value out;
  if (v.kind() == Value::Kind::kBinary) {
    out = v;
  } else if (v.kind() == Value::Kind::kText) {
    out = Value::Binary(std::vector<std::uint8_t>(v.AsText().begin(), v.AsText().end()));
  } else {
    Refuse();
  }
  // Here the size counts bytes, not characters as in ToTextField.
  if (type == kTypeBinary && size > 0 && out.AsBinary().size() > static_cast<std::size_t>(size)) {
    throw EngineError(kErrFieldTooSmall);
  }
  return out;
}

Value ToGuid(const Value& v) {
  if (v.kind() == Value::Kind::kGuid) return v;
  if (v.kind() != Value::Kind::kText) Refuse();
  const std::string_view s = Trim(v.AsText());
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') Refuse();
  std::string braced(s);
  // Positions 1 to 36 lie between the braces, with hyphens after 8, 4, 4 and 4 digits. Letters
  // become upper case, so texts differing only in case give the same Guid.
  for (std::size_t i = 1; i < 37; ++i) {
    const char c = braced[i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) Refuse();
    braced[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return Value::Guid(braced);
}

}  // namespace

// Must stay in step with the converters above: a true here makes the moving ConvertForField skip
// them, so a limit added to one of them has to be added here as well.
bool FitsAsIs(const Value& v, int type, int size, bool allow_zero_length) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      // Null in a Yes/No field has to become No, so it does not fit as it is.
      return type != kTypeBoolean;
    case Value::Kind::kBoolean:
      return type == kTypeBoolean;
    case Value::Kind::kByte:
      return type == kTypeByte;
    case Value::Kind::kInteger:
      return type == kTypeInteger;
    case Value::Kind::kLong:
      return type == kTypeLong;
    case Value::Kind::kBigInt:
      return type == kTypeBigInt;
    case Value::Kind::kCurrency:
      return type == kTypeCurrency;
    case Value::Kind::kSingle:
      // Infinity and NaN do not fit, which sends them to ToFloating to be refused.
      return type == kTypeSingle && std::isfinite(v.AsDouble());
    case Value::Kind::kDouble:
      return type == kTypeDouble && std::isfinite(v.AsDouble());
    case Value::Kind::kDate:
      return type == kTypeDate && detail::IsDateSerialInRange(v.AsDouble());
    case Value::Kind::kText: {
      if (type != kTypeText && type != kTypeMemo) return false;
      const std::string& text = v.AsText();
      if (text.empty()) return allow_zero_length;
      return type == kTypeMemo || size <= 0 || text.size() <= static_cast<std::size_t>(size) ||
             Utf8Length(text) <= static_cast<std::size_t>(size);
    }
    case Value::Kind::kBinary:
      return type == kTypeLongBinary ||
             (type == kTypeBinary && (size <= 0 || v.AsBinary().size() <= static_cast<std::size_t>(size)));
    case Value::Kind::kGuid:
      return type == kTypeGuid;
    case Value::Kind::kDecimal:
      return type == kTypeDecimal;
  }
  return false;
}

Value ConvertForField(Value&& v, int type, int size, bool allow_zero_length) {
  // A value that already fits is kept, not copied.
  if (FitsAsIs(v, type, size, allow_zero_length)) return std::move(v);
  // The cast names the copying overload; v is moved from only when it fits, so a refused value is
  // left as it was.
  return ConvertForField(static_cast<const Value&>(v), type, size, allow_zero_length);
}

Value ConvertForField(const Value& v, int type, int size, bool allow_zero_length) {
  // Yes/No is only ever Yes or No: Null becomes No.
  if (v.IsNull()) return type == kTypeBoolean ? Value::Boolean(false) : v;
  switch (type) {
    case kTypeBoolean:
      return ToBoolean(v);
    case kTypeByte:
      // The narrowing casts here and below lose nothing, since WholeNumber has already held the
      // value to the target's range.
      return Value::Byte(static_cast<std::uint8_t>(WholeNumber(v, 0, 255)));
    case kTypeInteger:
      return Value::Integer(static_cast<std::int16_t>(WholeNumber(v, -32768, 32767)));
    case kTypeLong:
      return Value::Long(static_cast<std::int32_t>(
          WholeNumber(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
    case kTypeBigInt:
      return Value::BigInt(
          WholeNumber(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
    case kTypeCurrency:
      return ToCurrency(v);
    case kTypeSingle:
      return ToFloating(v, true);
    case kTypeDouble:
      return ToFloating(v, false);
    case kTypeDate:
      return ToDate(v);
    case kTypeText:
    case kTypeMemo:
      return ToTextField(v, type, size, allow_zero_length);
    case kTypeBinary:
    case kTypeLongBinary:
      return ToBinary(v, type, size);
    case kTypeGuid:
      return ToGuid(v);
    case kTypeDecimal:
      return ToDecimal(v);
    default:
      Refuse();
  }
}

std::string ToText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "";
    case Value::Kind::kBoolean:
      return v.AsBool() ? "Wahr" : "Falsch";
    case Value::Kind::kByte:
    case Value::Kind::kInteger:
    case Value::Kind::kLong:
    case Value::Kind::kBigInt:
      return std::to_string(v.AsInt());
    case Value::Kind::kCurrency:
      return detail::GermanTextOfCurrency(v.AsInt());
    case Value::Kind::kSingle:
      return detail::GermanTextOfDouble(v.AsDouble(), 7);
    case Value::Kind::kDouble:
      return detail::GermanTextOfDouble(v.AsDouble(), 15);
    case Value::Kind::kDecimal: {
      // A Decimal whose text cannot be parsed is shown as it is stored.
      const auto n = detail::ParsePlainDecimal(v.AsText());
      return n ? detail::GermanTextOfDecimal(*n) : v.AsText();
    }
    case Value::Kind::kDate: {
      // A serial that is no date (a foreign file's 1e308, say) shows as the number it is.
      if (!detail::IsDateSerialInRange(v.AsDouble())) return detail::GermanTextOfDouble(v.AsDouble(), 15);
      const detail::CivilDateTime c = detail::CivilFromSerial(v.AsDouble());
      const bool midnight = c.hour == 0 && c.minute == 0 && c.second == 0;
      const bool epoch_day = c.year == 1899 && c.month == 12 && c.day == 30;
      char date[16];
      char time[16];
      std::snprintf(date, sizeof date, "%02d.%02d.%04d", c.day, c.month, c.year);
      std::snprintf(time, sizeof time, "%02d:%02d:%02d", c.hour, c.minute, c.second);
      // The day 30.12.1899 stands for "no date": a time alone shows without it.
      if (epoch_day) return time;
      // A date at midnight shows without its time: "05.03.2024", but "05.03.2024 14:30:00" for a
      // later hour.
      return midnight ? std::string(date) : std::string(date) + " " + time;
    }
    case Value::Kind::kText:
    case Value::Kind::kGuid:
      return v.AsText();
    case Value::Kind::kBinary:
      return std::string(v.AsBinary().begin(), v.AsBinary().end());
  }
  return "";
}

// Unlike ConvertForField, this tells the failures apart: Null, a value that is no number, and a
// number out of range each have their own error code.
std::int32_t ToLong(const Value& v) {
  if (v.IsNull()) throw EngineError(kErrInvalidUseOfNull);
  std::optional<DecimalNumber> n;
  switch (v.kind()) {
    case Value::Kind::kByte:
    case Value::Kind::kInteger:
    case Value::Kind::kLong:
    case Value::Kind::kBigInt:
      // A whole number is its own rounding: only its range counts.
      if (v.AsInt() < std::numeric_limits<std::int32_t>::min() || v.AsInt() > std::numeric_limits<std::int32_t>::max())
        throw EngineError(kErrOverflow);
      return static_cast<std::int32_t>(v.AsInt());
    case Value::Kind::kText:
      if (const auto n = PlainDigits(v.AsText())) {
        // PlainDigits reads no sign, so only the upper limit can be passed.
        if (*n > std::numeric_limits<std::int32_t>::max()) throw EngineError(kErrOverflow);
        return static_cast<std::int32_t>(*n);
      }
      break;
    default:
      break;
  }
  if (v.kind() == Value::Kind::kDate) {
    if (!std::isfinite(v.AsDouble())) throw EngineError(kErrOverflow);
    // ExactNumber does not take dates, so the serial is made a decimal here and rounded below with
    // the rest.
    n = detail::DecimalFromDouble(v.AsDouble());
  } else if (v.kind() == Value::Kind::kSingle || v.kind() == Value::Kind::kDouble) {
    // Rounded first, then tested: 2147483647.4 still fits, 2147483647.5 overflows. NaN and
    // infinity count as overflow too.
    const double r = std::nearbyint(v.AsDouble());
    if (!std::isfinite(r) || r < -2147483648.0 || r > 2147483647.0) throw EngineError(kErrOverflow);
    return static_cast<std::int32_t>(r);
  } else {
    n = ExactNumber(v);
  }
  if (!n) throw EngineError(kErrTypeMismatch);
  const auto r = detail::RoundToInt64(*n);
  if (!r || *r < std::numeric_limits<std::int32_t>::min() || *r > std::numeric_limits<std::int32_t>::max()) {
    throw EngineError(kErrOverflow);
  }
  return static_cast<std::int32_t>(*r);
}

double ToDouble(const Value& v) {
  if (v.IsNull()) throw EngineError(kErrInvalidUseOfNull);
  const Value::Kind k = v.kind();
  // A Date gives its serial. These three kinds are returned unchecked, so infinity and NaN pass
  // through, where ToFloating would refuse them.
  if (k == Value::Kind::kSingle || k == Value::Kind::kDouble || k == Value::Kind::kDate) return v.AsDouble();
  const auto n = ExactNumber(v);
  if (!n) throw EngineError(kErrTypeMismatch);
  return detail::ToDouble(*n);
}

}  // namespace dbimport
