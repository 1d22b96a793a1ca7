// The conversion table, row by row: every target type with the values that convert, the values
// refused with 3421, and the text refusals with their own numbers; then the standard text.
#include "engine/conversion_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "base/error.h"
#include "test_files.h"

namespace dbimport {
namespace {

using testing::ErrorOf;

// Fixes the rules by which values change type, as tables of inputs with the result or the error
// number expected. RunCases sends each row through ConvertForField, compares the value or the
// refusal, and labels failures with Describe. Other tests compare two routes to the same answer:
// the copying with the moving conversion, and the short reading of digits with the full one. The
// rest covers ToText, ToLong with its own error numbers, and the message texts of EngineError. The
// cases work on plain values and open no database.
struct ConvertCase {
  Value in;
  int type;
  std::optional<Value> out;  // nullopt: refused with `error`
  int error = kErrConversion;
  // Rows are filled by position, so one that needs a size must give an error number too; where a
  // result is expected that number is a filler 0, which RunCases does not read.
  int size = 0;
};

// Names a case in the failure message by target type, source kind and text, since the rows carry
// no labels.
std::string Describe(const ConvertCase& c) {
  return "type " + std::to_string(c.type) + " from kind " + std::to_string(static_cast<int>(c.in.kind())) + " '" +
         ToText(c.in) + "'";
}

void RunCases(const std::vector<ConvertCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c));
    if (c.out) {
      // An unexpected refusal is turned into a failure of this one row; left uncaught, it would
      // end the test and hide the rows after it.
      try {
        EXPECT_EQ(ConvertForField(c.in, c.type, c.size), *c.out) << ToText(ConvertForField(c.in, c.type, c.size));
      } catch (const EngineError& e) {
        ADD_FAILURE() << "refused with " << e.number();
      }
    } else {
      EXPECT_EQ(ErrorOf([&] { ConvertForField(c.in, c.type, c.size); }), c.error);
    }
  }
}

Value T(const char* s) { return Value::Text(s); }

// FitsAsIs lets an assignment take a value without converting it: wherever it says so, the
// conversion must give that very value, and the moving conversion must agree with the copying one
// in every result and refusal.
TEST(ConversionRulesTest, FitsAsIsOnlyWhereTheConversionKeepsTheValue) {
  // Holds values on both sides of the limits tried below: texts of seven and eight characters
  // against size 7, one of 300 against 255, and numbers that fit one type but not a smaller one.
  const Value values[] = {
      Value(),
      Value::Boolean(true),
      Value::Boolean(false),
      Value::Byte(0),
      Value::Byte(255),
      Value::Integer(-32768),
      Value::Long(-1),
      Value::Long(300),
      Value::BigInt(std::numeric_limits<std::int64_t>::max()),
      Value::Currency(15000),
      Value::Single(1.5f),
      Value::Double(2.5),
      Value::Double(std::numeric_limits<double>::infinity()),
      Value::Double(std::nan("")),
      Value::Date(36526.5),
      Value::Date(1e308),
      Value::Date(-657435.0),
      Value::Text(""),
      Value::Text("ja"),
      Value::Text("1234567"),
      Value::Text("12345678"),
      Value::Text("Ä234567"),  // seven characters, eight bytes
      Value::Text("ÄÖÜ4567x"),
      Value::Text(std::string(300, 'x')),
      Value::Text("{12345678-ABCD-ef01-2345-6789ABCDEF01}"),
      Value::Binary({}),
      Value::Binary({1, 2, 3, 4, 5, 6, 7, 8}),
      Value::Guid("{12345678-ABCD-EF01-2345-6789ABCDEF01}"),
      Value::Decimal("-12.3400"),
  };
  const int types[] = {kTypeBoolean, kTypeByte,       kTypeInteger, kTypeLong, kTypeCurrency, kTypeSingle,
                       kTypeDouble,  kTypeDate,       kTypeBinary,  kTypeText, kTypeMemo,     kTypeGuid,
                       kTypeBigInt,  kTypeLongBinary, kTypeDecimal, 0};
  const int sizes[] = {0, 7, 255};
  int kept = 0;
  for (const Value& v : values) {
    for (int type : types) {
      for (int size : sizes) {
        for (bool zero_length : {false, true}) {
          SCOPED_TRACE("type " + std::to_string(type) + " size " + std::to_string(size) + " kind " +
                       std::to_string(static_cast<int>(v.kind())) + " '" + ToText(v) + "'" +
                       (zero_length ? " zero length allowed" : ""));
          std::optional<Value> copied;
          const int copy_error = ErrorOf([&] { copied = ConvertForField(v, type, size, zero_length); });
          std::optional<Value> moved;
          // A fresh copy for each combination, because the move may empty it and v is needed
          // again.
          Value moving = v;
          const int move_error = ErrorOf([&] { moved = ConvertForField(std::move(moving), type, size, zero_length); });
          EXPECT_EQ(move_error, copy_error);
          EXPECT_EQ(moved, copied);
          // This is checked in one direction: FitsAsIs may answer no for a value the conversion
          // would keep, which costs a conversion but alters nothing. A wrong yes would let in a
          // value that should have been refused or changed.
          if (FitsAsIs(v, type, size, zero_length)) {
            ++kept;
            EXPECT_EQ(copy_error, 0);
            EXPECT_EQ(copied, v);
          }
        }
      }
    }
  }
  // Without this, a FitsAsIs that answers no to everything would skip the two checks above and
  // pass.
  EXPECT_GT(kept, 0);
}

// Fractions round to the nearest whole number and halves to the even one: 2.5 gives 2, 3.5 gives 4
// and 0.5 gives 0. Currency values are counted in ten-thousandths, so 25001 is 2.5001 and gives 3.
// Texts are read with a decimal comma, blanks around them are ignored, and the same rounding
// follows: 2,5 gives 2 and 2,51 gives 3. Null comes out as Null and is no error.
TEST(ConversionRulesTest, ToByte) {
  RunCases({
      {Value::Byte(12), kTypeByte, Value::Byte(12)},
      {Value::Long(255), kTypeByte, Value::Byte(255)},
      {Value::Long(256), kTypeByte, std::nullopt},
      {Value::Long(-1), kTypeByte, std::nullopt},
      {Value::Double(2.5), kTypeByte, Value::Byte(2)},
      {Value::Double(3.5), kTypeByte, Value::Byte(4)},
      {Value::Double(2.4999), kTypeByte, Value::Byte(2)},
      {Value::Single(0.5f), kTypeByte, Value::Byte(0)},
      {Value::Currency(15000), kTypeByte, Value::Byte(2)},  // 1.5 to the even 2
      {Value::Currency(25000), kTypeByte, Value::Byte(2)},  // 2.5 to the even 2
      {Value::Currency(25001), kTypeByte, Value::Byte(3)},
      {T("12"), kTypeByte, Value::Byte(12)},
      {T(" 12 "), kTypeByte, Value::Byte(12)},
      {T("+7"), kTypeByte, Value::Byte(7)},
      {T("2,5"), kTypeByte, Value::Byte(2)},
      {T("2,51"), kTypeByte, Value::Byte(3)},
      {T("1E2"), kTypeByte, Value::Byte(100)},
      {T("innen"), kTypeByte, std::nullopt},
      {T(""), kTypeByte, std::nullopt},
      {T("1.5"), kTypeByte, std::nullopt},  // a dot groups thousands: "1.5" is no number
      {T("12a"), kTypeByte, std::nullopt},
      {T("-0"), kTypeByte, Value::Byte(0)},
      {Value::Boolean(false), kTypeByte, Value::Byte(0)},
      {Value::Boolean(true), kTypeByte, std::nullopt},  // -1 is out of range
      {Value::Date(3), kTypeByte, std::nullopt},
      {Value::Binary({1}), kTypeByte, std::nullopt},
      {Value::Double(NAN), kTypeByte, std::nullopt},
      {Value::Null(), kTypeByte, Value::Null()},
  });
}

// A dot is accepted as a separator of thousands, with three digits behind it and at most three in
// front of the first: 1.234.567 is read as 1234567, while 12.34 and 1234.567 are refused instead
// of being taken for fractions.
TEST(ConversionRulesTest, ToLongAndInteger) {
  // Rounding comes before the range check, so -32768.4 becomes -32768 and fits an Integer. The
  // lowest Long is written as -2147483647 - 1 because 2147483648 without its sign does not fit a
  // 32-bit int.
  RunCases({
      {T("1.234"), kTypeLong, Value::Long(1234)},
      {T("1.234.567"), kTypeLong, Value::Long(1234567)},
      {T("-1.234,5"), kTypeLong, Value::Long(-1234)},
      {T("-1.234,51"), kTypeLong, Value::Long(-1235)},
      {T("12.34"), kTypeLong, std::nullopt},
      {T("1234.567"), kTypeLong, std::nullopt},
      {T("2147483647"), kTypeLong, Value::Long(2147483647)},
      {T("2147483648"), kTypeLong, std::nullopt},
      {T("-2147483648"), kTypeLong, Value::Long(-2147483647 - 1)},
      {T("99999999999999999999999"), kTypeLong, std::nullopt},
      {Value::Double(-2.5), kTypeLong, Value::Long(-2)},
      {Value::Double(1e10), kTypeLong, std::nullopt},
      {Value::Boolean(true), kTypeLong, Value::Long(-1)},
      {Value::BigInt(5), kTypeLong, Value::Long(5)},
      {Value::Decimal("12.50"), kTypeLong, Value::Long(12)},
      {T("Wahr"), kTypeLong, std::nullopt},
      {T("32767"), kTypeInteger, Value::Integer(32767)},
      {T("32768"), kTypeInteger, std::nullopt},
      {Value::Double(-32768.4), kTypeInteger, Value::Integer(-32768)},
  });
}

// A text of plain digits is read without its digits being built; it converts to every whole
// number type exactly as the same text read in full does (a leading blank makes it read in full),
// at the edges of each type's range and of the short way's 18 digits.
TEST(ConversionRulesTest, PlainDigitTextsConvertAsTheFullReadingDoes) {
  // The long entries straddle the 18-digit limit: 42 is written with 18 and with 19 digits, and 19
  // nines exceed a 64-bit integer. 12a starts like a number but is none, so both readings must
  // refuse it alike.
  const char* const texts[] = {"0",
                               "7",
                               "007",
                               "255",
                               "256",
                               "32767",
                               "32768",
                               "2147483647",
                               "2147483648",
                               "000000000000000042",
                               "999999999999999999",
                               "9999999999999999999",
                               "0000000000000000042",
                               "12a"};
  // Packs result and refusal into one comparable pair: 0 with the value, or the error number with
  // an empty value. Two texts agree when they give the same value or fail with the same number.
  const auto outcome = [](const Value& v, int type) -> std::pair<int, Value> {
    try {
      return {0, ConvertForField(v, type, 0)};
    } catch (const EngineError& e) {
      return {e.number(), Value()};
    }
  };
  const auto to_long = [](const Value& v) -> std::pair<int, std::int32_t> {
    try {
      return {0, ToLong(v)};
    } catch (const EngineError& e) {
      return {e.number(), 0};
    }
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Value plain = Value::Text(text);
    const Value read_in_full = Value::Text(std::string(" ") + text);
    for (int type : {kTypeByte, kTypeInteger, kTypeLong, kTypeBigInt, kTypeCurrency}) {
      SCOPED_TRACE(type);
      EXPECT_EQ(outcome(plain, type), outcome(read_in_full, type));
    }
    EXPECT_EQ(to_long(plain), to_long(read_in_full));
  }
  // Agreement alone would hold if both readings were wrong in the same way, so a few results are
  // fixed outright.
  EXPECT_EQ(ConvertForField(T("007"), kTypeByte, 0), Value::Byte(7));
  EXPECT_EQ(ToLong(T("2147483647")), 2147483647);
  EXPECT_EQ(ErrorOf([] { ToLong(T("2147483648")); }), kErrOverflow);
}

// Numbers are not rounded first: 0.1 is true because it is not zero, and the texts 0 and 0,0 are
// false because they are read as numbers. German and English words count whatever their letter
// case. A date is refused although its serial 1 is a nonzero number.
TEST(ConversionRulesTest, ToYesNo) {
  RunCases({
      {Value::Boolean(true), kTypeBoolean, Value::Boolean(true)},
      {Value::Long(0), kTypeBoolean, Value::Boolean(false)},
      {Value::Long(5), kTypeBoolean, Value::Boolean(true)},
      {Value::Double(0.1), kTypeBoolean, Value::Boolean(true)},
      {Value::Currency(0), kTypeBoolean, Value::Boolean(false)},
      {T("Wahr"), kTypeBoolean, Value::Boolean(true)},
      {T("falsch"), kTypeBoolean, Value::Boolean(false)},
      {T("JA"), kTypeBoolean, Value::Boolean(true)},
      {T("Nein"), kTypeBoolean, Value::Boolean(false)},
      {T("true"), kTypeBoolean, Value::Boolean(true)},
      {T("FALSE"), kTypeBoolean, Value::Boolean(false)},
      {T("Yes"), kTypeBoolean, Value::Boolean(true)},
      {T("no"), kTypeBoolean, Value::Boolean(false)},
      {T("On"), kTypeBoolean, Value::Boolean(true)},
      {T("off"), kTypeBoolean, Value::Boolean(false)},
      {T("0"), kTypeBoolean, Value::Boolean(false)},
      {T("-1"), kTypeBoolean, Value::Boolean(true)},
      {T("0,0"), kTypeBoolean, Value::Boolean(false)},
      {T("vielleicht"), kTypeBoolean, std::nullopt},
      {T(""), kTypeBoolean, std::nullopt},
      {Value::Date(1), kTypeBoolean, std::nullopt},
  });
}

// A date is a serial: whole days from 30.12.1899, which is day 0, plus the time as a fraction of a
// day. So 24.12.2001 is 37249 and 06:00 on it 37249.25, while a time alone, 18:00, falls on day 0
// as 0.75. Texts put the day before the month unless they start with the year: 1.2.2001 is 1
// February. The text 12 is no date, although the Long 0 converts to one.
TEST(ConversionRulesTest, ToDate) {
  // Days are checked against their month and year: 29.02. exists in 2000 but not in 2001. On the
  // last day, 23:59:59 is 86399000 of the day's 86400000 milliseconds, hence the fraction in the
  // expected value.
  RunCases({
      {Value::Date(37249.5), kTypeDate, Value::Date(37249.5)},
      {Value::Long(0), kTypeDate, Value::Date(0)},
      {Value::Double(2.25), kTypeDate, Value::Date(2.25)},
      {T("24.12.2001"), kTypeDate, Value::Date(37249)},
      {T("1.2.2001"), kTypeDate, Value::Date(36923)},
      {T("24.12.01"), kTypeDate, Value::Date(37249)},
      {T("24.12.29"), kTypeDate, Value::Date(47476)},  // 2029
      {T("24.12.30"), kTypeDate, Value::Date(11316)},  // 1930
      {T("24.12.99"), kTypeDate, Value::Date(36518)},  // 1999
      {T("2001-12-24"), kTypeDate, Value::Date(37249)},
      {T("24.12.2001 12:00"), kTypeDate, Value::Date(37249.5)},
      {T("2001-12-24 06:00:00"), kTypeDate, Value::Date(37249.25)},
      {T("18:00"), kTypeDate, Value::Date(0.75)},
      {T("29.02.2000"), kTypeDate, Value::Date(36585)},
      {T("29.02.2001"), kTypeDate, std::nullopt},
      {T("31.04.2001"), kTypeDate, std::nullopt},
      {T("1.13.2001"), kTypeDate, std::nullopt},
      {T("24.12.2001 25:00"), kTypeDate, std::nullopt},
      {T("24.12.2001 12:60"), kTypeDate, std::nullopt},
      {T("irgendwann"), kTypeDate, std::nullopt},
      {T("24.12."), kTypeDate, std::nullopt},
      {T("24.12.2001x"), kTypeDate, std::nullopt},
      {T("12"), kTypeDate, std::nullopt},
      {Value::Boolean(true), kTypeDate, std::nullopt},
      {Value::Double(1e12), kTypeDate, std::nullopt},
      // The ends of the years 100 to 9999: 1.1.100 is serial -657434, 31.12.9999 is 2958465, and
      // before 30.12.1899 the time counts forward from the day (-657434,5 is 1.1.100 12:00).
      {T("31.12.9999"), kTypeDate, Value::Date(2958465)},
      {T("9999-12-31 23:59:59"), kTypeDate, Value::Date(2958465 + 86399000.0 / 86400000.0)},
      {Value::Long(2958465), kTypeDate, Value::Date(2958465)},
      {Value::Double(2958465.99998), kTypeDate, Value::Date(2958465.99998)},
      {Value::Long(2958466), kTypeDate, std::nullopt},
      {T("01.01.0100"), kTypeDate, Value::Date(-657434)},
      {T("31.12.0099"), kTypeDate, std::nullopt},
      {Value::Long(-657434), kTypeDate, Value::Date(-657434)},
      {Value::Double(-657434.5), kTypeDate, Value::Date(-657434.5)},
      {Value::Long(-657435), kTypeDate, std::nullopt},
  });
}

TEST(ConversionRulesTest, SerialsThatAreNoDateAreConversionErrorsNeverInventedDates) {
  // A foreign file's date or number can hold anything a double can: no cast goes out of range.
  const double kInf = std::numeric_limits<double>::infinity();
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  std::vector<ConvertCase> cases;
  // The two finite serials near the edges are the day after 31.12.9999 and the day before 1.1.100.
  // Each value is tried as a Double and as a Date; the latter must be checked even though its kind
  // already matches the target.
  for (double d : {1e308, -1e308, kInf, -kInf, kNan, 2958466.0, -657435.0}) {
    cases.push_back({Value::Date(d), kTypeDate, std::nullopt});
    cases.push_back({Value::Double(d), kTypeDate, std::nullopt});
  }
  cases.push_back({T("1e308"), kTypeDate, std::nullopt});
  RunCases(cases);
  // Their standard text is the number, and a whole number of them is an overflow.
  EXPECT_EQ(ToText(Value::Date(1e308)), ToText(Value::Double(1e308)));
  EXPECT_EQ(ToText(Value::Date(-kInf)), ToText(Value::Double(-kInf)));
  // ToLong reports an overflow here, not the conversion error. NaN needs care: it compares false
  // with both ends of the range, so a test for too small or too large would not catch it, and
  // casting it to an integer is undefined.
  EXPECT_EQ(ErrorOf([&] { ToLong(Value::Date(kInf)); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([&] { ToLong(Value::Date(kNan)); }), kErrOverflow);
}

// The size limits Text fields and counts characters, so äöü fits 3 although it takes six bytes; a
// Memo ignores it, as 70000 characters with size 50 show. Values of other kinds become standard
// text first and are measured then: 123456.5 turns into 123456,5 with eight characters and is
// refused at 7. An empty text has an error of its own, because RunCases does not ask for zero
// length to be allowed.
TEST(ConversionRulesTest, ToTextAndMemoWithSizeAndZeroLength) {
  RunCases({
      {T("abc"), kTypeText, T("abc"), 0, 3},
      {T("abcd"), kTypeText, std::nullopt, kErrFieldTooSmall, 3},
      {T("äöü"), kTypeText, T("äöü"), 0, 3},  // characters, not bytes
      {T(""), kTypeText, std::nullopt, kErrZeroLengthText, 3},
      {T(""), kTypeMemo, std::nullopt, kErrZeroLengthText},
      {T(std::string(70000, 'x').c_str()), kTypeMemo, T(std::string(70000, 'x').c_str()), 0, 50},
      {Value::Double(2.5), kTypeText, T("2,5"), 0, 50},
      {Value::Long(0), kTypeText, T("0"), 0, 50},
      {Value::Boolean(true), kTypeText, T("Wahr"), 0, 50},
      {Value::Boolean(false), kTypeMemo, T("Falsch")},
      {Value::Date(37249), kTypeText, T("24.12.2001"), 0, 50},
      {Value::Date(37249.5), kTypeText, T("24.12.2001 12:00:00"), 0, 50},
      {Value::Double(123456.5), kTypeText, std::nullopt, kErrFieldTooSmall, 7},
      {T("\xff\xfe invalid"), kTypeText, T("\xff\xfe invalid"), 0, 50},  // stored as it is
  });
}

TEST(ConversionRulesTest, ToNumbersOfForeignFields) {
  RunCases({
      {T("1,5"), kTypeDouble, Value::Double(1.5)},
      {T("1.234,25"), kTypeDouble, Value::Double(1234.25)},
      {Value::Long(3), kTypeSingle, Value::Single(3.0f)},
      {Value::Double(1e300), kTypeSingle, std::nullopt},
      {T("abc"), kTypeDouble, std::nullopt},
      {T("1,23456"), kTypeCurrency, Value::Currency(12346)},
      {T("1,23445"), kTypeCurrency, Value::Currency(12344)},
      {Value::Double(0.1), kTypeCurrency, Value::Currency(1000)},
      {Value::Long(-2), kTypeCurrency, Value::Currency(-20000)},
      {T("12,30"), kTypeDecimal, Value::Decimal("12.3")},
      {Value::Date(1), kTypeDouble, std::nullopt},
      {T("{12345678-9abc-DEF0-1234-56789abcdef0}"), kTypeGuid, Value::Guid("{12345678-9ABC-DEF0-1234-56789ABCDEF0}")},
      {T("kein guid"), kTypeGuid, std::nullopt},
      {T("ab"), kTypeBinary, Value::Binary({'a', 'b'})},
      {T("abc"), kTypeBinary, std::nullopt, kErrFieldTooSmall, 2},
      {Value::Long(1), kTypeLongBinary, std::nullopt},
  });
}

// Numbers are written with a decimal comma and up to 15 significant digits for a Double, 7 for a
// Single: 0.1 + 0.2 gives 0,3, and 12345678 as a Single is rounded to 1,234568E+07. Exponent form
// starts where the whole part would need more digits than that, so 123456789012345 is written out
// and 1e15 is not.
TEST(ConversionRulesTest, StandardText) {
  // A date at midnight leaves out the time, and a time on day 0 leaves out the date. Before day 0
  // the fraction still counts forward: -1.25 is day -1, 29.12.1899, at 06:00, where plain addition
  // would give 18:00 on the 28th.
  const std::pair<Value, std::string> cases[] = {
      {Value::Null(), ""},
      {Value::Boolean(true), "Wahr"},
      {Value::Boolean(false), "Falsch"},
      {Value::Byte(0), "0"},
      {Value::Long(-42), "-42"},
      {Value::Double(2.5), "2,5"},
      {Value::Double(-0.125), "-0,125"},
      {Value::Double(0.1 + 0.2), "0,3"},
      {Value::Double(1e20), "1E+20"},
      {Value::Double(1.5e-7), "1,5E-07"},
      {Value::Double(0.00001), "0,00001"},  // the smallest exponent in fixed notation
      {Value::Double(-0.000012), "-0,000012"},
      {Value::Double(0.000001), "1E-06"},
      {Value::Single(0.00001f), "0,00001"},
      {Value::Single(0.000001f), "1E-06"},
      {Value::Double(123456789012345.0), "123456789012345"},
      {Value::Double(1e15), "1E+15"},
      {Value::Double(100), "100"},
      {Value::Single(0.1f), "0,1"},
      {Value::Single(1234567.0f), "1234567"},
      {Value::Single(12345678.0f), "1,234568E+07"},
      {Value::Currency(15000), "1,5"},
      {Value::Currency(-5), "-0,0005"},
      {Value::Currency(20000), "2"},
      {Value::Decimal("-12.3400"), "-12,34"},
      {Value::Date(37249), "24.12.2001"},
      {Value::Date(37249.75), "24.12.2001 18:00:00"},
      {Value::Date(0.5), "12:00:00"},
      {Value::Date(-1.25), "29.12.1899 06:00:00"},
      {Value::Date(2958465), "31.12.9999"},
      {Value::Text("Text"), "Text"},
      {Value::Binary({'a', 'b'}), "ab"},
  };
  for (const auto& [v, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ToText(v), text);
  }
}

// ToLong rounds like the field conversion but tells the failures apart: a text that is no number
// is a type mismatch, Null an invalid use of Null, and a number outside the range an overflow.
// ConvertForField answers the first and the last with the one conversion error.
TEST(ConversionRulesTest, ToLongForTheRunsOwnConversions) {
  EXPECT_EQ(ToLong(Value::Text("12")), 12);
  EXPECT_EQ(ToLong(Value::Text("1.000")), 1000);
  EXPECT_EQ(ToLong(Value::Double(2.5)), 2);
  EXPECT_EQ(ToLong(Value::Double(3.5)), 4);
  EXPECT_EQ(ToLong(Value::Boolean(true)), -1);
  EXPECT_EQ(ToLong(Value::Currency(35000)), 4);
  EXPECT_EQ(ErrorOf([] { ToLong(Value::Text("")); }), kErrTypeMismatch);
  EXPECT_EQ(ErrorOf([] { ToLong(Value::Text("drei")); }), kErrTypeMismatch);
  EXPECT_EQ(ErrorOf([] { ToLong(Value::Null()); }), kErrInvalidUseOfNull);
  EXPECT_EQ(ErrorOf([] { ToLong(Value::Text("3000000000")); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([] { ToLong(Value::Double(1e300)); }), kErrOverflow);
  // Whole numbers of every size, at the edges of the range.
  EXPECT_EQ(ToLong(Value::Byte(255)), 255);
  EXPECT_EQ(ToLong(Value::Integer(-32768)), -32768);
  EXPECT_EQ(ToLong(Value::Long(std::numeric_limits<std::int32_t>::min())), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(ToLong(Value::Long(std::numeric_limits<std::int32_t>::max())), std::numeric_limits<std::int32_t>::max());
  // The 64-bit values lie at the ends of the 32-bit range and one step beyond: a bare cast would
  // wrap 2147483648 to -2147483648 in place of an error.
  EXPECT_EQ(ToLong(Value::BigInt(-2147483648LL)), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(ToLong(Value::BigInt(0)), 0);
  EXPECT_EQ(ErrorOf([] { ToLong(Value::BigInt(2147483648LL)); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([] { ToLong(Value::BigInt(-2147483649LL)); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([] { ToLong(Value::BigInt(std::numeric_limits<std::int64_t>::min())); }), kErrOverflow);
}

// Every error number the engine and the run raise, with the German text the user reads in the
// trap's box and in the error log; a name or path given with the error stands where the old
// engine put it. A number without a text of its own gets the generic one.
TEST(ConversionRulesTest, ErrorsCarryFixedGermanDescriptions) {
  struct Case {
    int number;
    const char* text;
    // Stays empty for messages that have no place for a name.
    const char* detail = "";
  };
  const Case cases[] = {
      {5, "Unzulässiger Prozeduraufruf oder ungültiges Argument"},
      {6, "Überlauf"},
      {7, "Nicht genügend Speicher"},
      {11, "Division durch Null"},
      {13, "Typen unverträglich"},
      {51, "Interner Fehler"},
      {53, "Datei nicht gefunden"},
      {70, "Zugriff verweigert"},
      {75, "Fehler beim Zugriff auf Pfad/Datei"},
      {76, "Pfad nicht gefunden"},
      {91, "Objektvariable oder With-Blockvariable nicht festgelegt"},
      {94, "Unzulässige Verwendung von Null"},
      {3000, "Reservierter Fehler (T_Gesamt); es gibt keine Meldung für diesen Fehler.", "T_Gesamt"},
      {3001, "Ungültiges Argument."},
      {3006, "Datenbank 'T_Gesamt' ist exklusiv gesperrt.", "T_Gesamt"},
      {3010, "Tabelle 'T_Gesamt' ist bereits vorhanden.", "T_Gesamt"},
      {3011, "Das Datenbankmodul konnte das Objekt 'T_Gesamt' nicht finden.", "T_Gesamt"},
      {3012, "Objekt 'T_Gesamt' ist bereits vorhanden.", "T_Gesamt"},
      {3020, "Update oder CancelUpdate ohne AddNew oder Edit."},
      {3021, "Kein aktueller Datensatz."},
      {3022,
       "Die von Ihnen vorgenommenen Änderungen an der Tabelle konnten nicht vorgenommen "
       "werden, da der Index, Primärschlüssel oder die Beziehung mehrfach vorkommende Werte "
       "enthalten würde."},
      {3024, "Datei 'T_Gesamt' nicht gefunden.", "T_Gesamt"},
      {3026, "Nicht genügend Speicherplatz auf dem Datenträger."},
      {3027, "Aktualisieren nicht möglich. Datenbank oder Objekt ist schreibgeschützt."},
      {3031, "Kein gültiges Kennwort."},
      {3043, "Fehler auf Datenträger oder Netzwerk beim Zugriff auf 'T_Gesamt'.", "T_Gesamt"},
      {3044, "'T_Gesamt' ist kein zulässiger Pfad.", "T_Gesamt"},
      {3045, "Datei 'T_Gesamt' konnte nicht verwendet werden; Datei wird bereits verwendet.", "T_Gesamt"},
      {3049,
       "Datenbank 'T_Gesamt' kann nicht geöffnet werden. Sie ist möglicherweise keine "
       "Datenbank, die von Ihrer Anwendung erkannt wird, oder die Datei ist beschädigt.",
       "T_Gesamt"},
      {3051, "Das Datenbankmodul kann die Datei 'T_Gesamt' nicht öffnen.", "T_Gesamt"},
      {3058, "Index oder Primärschlüssel kann keinen Nullwert enthalten."},
      {3078, "Das Datenbankmodul kann die Eingabetabelle oder -abfrage 'T_Gesamt' nicht finden.", "T_Gesamt"},
      {3109, "Die Tabelle 'T_Gesamt' hat keine Felder.", "T_Gesamt"},
      {3125, "'T_Gesamt' ist kein zulässiger Name.", "T_Gesamt"},
      {3163, "Das Feld ist zu klein für die Datenmenge, die Sie hinzufügen wollten."},
      {3164, "Feld kann nicht aktualisiert werden."},
      {3191, "Feld 'T_Gesamt' ist mehrfach definiert.", "T_Gesamt"},
      {3201,
       "Sie können keinen Datensatz hinzufügen oder ändern, da ein Datensatz in der Tabelle "
       "'T_Gesamt' mit diesem Datensatz in Beziehung stehen muss.",
       "T_Gesamt"},
      {3204, "Datenbank ist bereits vorhanden."},
      {3218, "Aktualisieren nicht möglich; momentan gesperrt."},
      {3219, "Ungültige Operation."},
      {3259, "Ungültiger Felddatentyp für Feld 'T_Gesamt'.", "T_Gesamt"},
      {3264, "Kein Feld definiert - Index kann nicht angefügt werden."},
      {3265, "Element in dieser Auflistung nicht gefunden."},
      {3283, "Primärschlüssel ist bereits vorhanden."},
      {3284, "Index ist bereits vorhanden."},
      {3315, "Feld 'T_Gesamt' kann keine Zeichenfolge der Länge Null sein.", "T_Gesamt"},
      {3343, "Nicht erkanntes Datenbankformat 'T_Gesamt'.", "T_Gesamt"},
      {3356,
       "Sie haben versucht, eine Datenbank zu öffnen, die bereits von einem anderen Benutzer "
       "exklusiv geöffnet ist, oder Sie haben keine Berechtigung, sie zu öffnen."},
      {3366, "Beziehung ohne definierte Felder kann nicht angefügt werden."},
      {3368,
       "Kein eindeutiger Index für das referenzierte Feld der Primärtabelle 'T_Gesamt' "
       "gefunden.",
       "T_Gesamt"},
      {3420, "Objekt ungültig oder nicht mehr festgelegt."},
      {3421, "Datentypen-Konvertierungsfehler."},
      {1, "Anwendungs- oder objektdefinierter Fehler"},
      {3999, "Anwendungs- oder objektdefinierter Fehler"},
  };
  // Each text is checked from ErrorDescription, from the exception's description and from what(),
  // so a detail has to be inserted alike in all three. With T_Gesamt as the detail, the expected
  // text shows where a message puts the name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(ErrorDescription(c.number, c.detail), c.text);
    const EngineError e(c.number, c.detail);
    EXPECT_EQ(e.number(), c.number);
    EXPECT_EQ(e.description(), c.text);
    EXPECT_STREQ(e.what(), c.text);
  }
}

}  // namespace
}  // namespace dbimport
