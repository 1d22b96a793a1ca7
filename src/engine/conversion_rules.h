// The one table of rules by which a value becomes a value of a field type, and the standard
// conversion of a value to its text under German regional settings. Every assignment to a field,
// the faulty record export's text conversion and the run's own numeric conversions go through here.
// The rules are written out in docs/conversion-rules.md.
#pragma once

#include <cstdint>
#include <string>

#include "base/value.h"

namespace dbimport {

// `v` converted for a field of `type` (FieldType) with text size `size` (0: no limit).
// Null stays Null, except for Yes/No, which becomes No. Throws EngineError 3421 for a value that does not convert, 3163
// for a text longer than `size` (Text fields only; Memo takes any length), 3315 for a zero-length text when
// `allow_zero_length` is false.
Value ConvertForField(const Value& v, int type, int size, bool allow_zero_length = false);
Value ConvertForField(Value&& v, int type, int size, bool allow_zero_length = false);

// True when ConvertForField gives `v` itself: `v` already has the kind of a `type` field and fits
// it (a text within the size, a date in range, a finite number), so it can be taken as it is.
bool FitsAsIs(const Value& v, int type, int size, bool allow_zero_length = false);

// The standard text of a value: dates as dd.mm.yyyy (with hh:mm:ss when not midnight), numbers
// with a decimal comma, Yes/No as "Wahr"/"Falsch", binary as its bytes, Null as "".
std::string ToText(const Value& v);

// The value as a 32-bit integer (rounded half to even); throws 13 for text that does not read as a
// number, 6 when out of range, 94 for Null. Used where the run itself converts (an `ID`, a count).
std::int32_t ToLong(const Value& v);

// The value as a double, unrounded; throws 13 for text that does not read as a number, 94 for
// Null. Used where the run compares a value with a number (an `ID` with a listed one).
double ToDouble(const Value& v);

}  // namespace dbimport
