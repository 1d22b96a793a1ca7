/*
 * Tells the kinds that hold a number from the rest, where dates and booleans belong despite their
 * stored values.
 */
#include "base/value.h"

namespace dbimport {

bool Value::IsNumeric() const {
  switch (kind_) {
    case Kind::kByte:
    case Kind::kInteger:
    case Kind::kLong:
    case Kind::kBigInt:
    case Kind::kCurrency:
    case Kind::kSingle:
    case Kind::kDouble:
    case Kind::kDecimal:
      return true;
    default:
      return false;
  }
}

}  // namespace dbimport
