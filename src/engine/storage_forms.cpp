// The storage forms of values in SQLite columns and the declared column types (see
// docs/engine-storage.md), and how a foreign SQLite file's declared types map to field types.
#include <cmath>
#include <cstring>
#include <limits>

#include "base/text.h"
#include "engine/conversion_rules.h"
#include "engine/date_serial.h"
#include "engine/engine_impl.h"
#include "engine/number_text.h"

namespace dbimport::detail {

namespace {

// Amounts below this many ten-thousandths (100 billion) have at most 15 significant digits: a
// double keeps them exactly through any tool that prints 15 digits, and the nearest double times
// 10000 rounds back to the same ten-thousandths.
constexpr std::int64_t kCurrencyRealLimit = 1'000'000'000'000'000;

void BindCurrency(sqlite3_stmt* st, int index, std::int64_t ten_thousandths, bool scaled) {
  if (scaled) {
    sqlite3_bind_int64(st, index, ten_thousandths);
  } else if (ten_thousandths % 10000 == 0) {
    sqlite3_bind_int64(st, index, ten_thousandths / 10000);
  } else if (ten_thousandths > -kCurrencyRealLimit && ten_thousandths < kCurrencyRealLimit) {
    sqlite3_bind_double(st, index, static_cast<double>(ten_thousandths) / 10000.0);
  } else {
    // A CURRENCY column has numeric affinity, so SQLite would turn a decimal text into a rounded
    // REAL; a blob of the exact decimal text is kept as it is.
    DecimalNumber n = DecimalFromInt(ten_thousandths);
    if (!n.digits.empty()) n.exponent -= 4;
    const std::string text = PlainText(n);
    sqlite3_bind_blob(st, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

}  // namespace

void BindStored(sqlite3_stmt* st, int index, const Value& v, const FieldImpl& f, IsoText* date_text) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      // Yes/No is never Null in the engine's files (a Null copied from a foreign file is No).
      if (f.type == kTypeBoolean)
        sqlite3_bind_int(st, index, 0);
      else
        sqlite3_bind_null(st, index);
      return;
    case Value::Kind::kBoolean:
      sqlite3_bind_int(st, index, v.AsBool() ? 1 : 0);
      return;
    case Value::Kind::kByte:
    case Value::Kind::kInteger:
    case Value::Kind::kLong:
    case Value::Kind::kBigInt:
      sqlite3_bind_int64(st, index, v.AsInt());
      return;
    case Value::Kind::kCurrency:
      BindCurrency(st, index, v.AsInt(), f.currency_scaled);
      return;
    case Value::Kind::kSingle:
    case Value::Kind::kDouble:
      sqlite3_bind_double(st, index, v.AsDouble());
      return;
    case Value::Kind::kDate: {
      // A serial out of the date range (from a foreign file) is kept as the number it is.
      if (!IsDateSerialInRange(v.AsDouble())) {
        sqlite3_bind_double(st, index, v.AsDouble());
        return;
      }
      if (date_text != nullptr) {
        const std::size_t n = IsoTextFromSerial(v.AsDouble(), *date_text);
        sqlite3_bind_text(st, index, date_text->data(), static_cast<int>(n), SQLITE_STATIC);
        return;
      }
      const std::string iso = IsoTextFromSerial(v.AsDouble());
      sqlite3_bind_text(st, index, iso.data(), static_cast<int>(iso.size()), SQLITE_TRANSIENT);
      return;
    }
    case Value::Kind::kText:
    case Value::Kind::kGuid:
    case Value::Kind::kDecimal:
      sqlite3_bind_text(st, index, v.AsText().data(), static_cast<int>(v.AsText().size()), SQLITE_STATIC);
      return;
    case Value::Kind::kBinary:
      if (v.AsBinary().empty())
        sqlite3_bind_zeroblob(st, index, 0);
      else
        sqlite3_bind_blob(st, index, v.AsBinary().data(), static_cast<int>(v.AsBinary().size()), SQLITE_STATIC);
      return;
  }
}

namespace {

Value ByClass(std::int64_t i) {
  if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) {
    return Value::Long(static_cast<std::int32_t>(i));
  }
  return Value::BigInt(i);
}

Value FromInteger(std::int64_t i, const FieldImpl& f) {
  switch (f.type) {
    case kTypeBoolean:
      return Value::Boolean(i != 0);
    case kTypeByte:
      return i >= 0 && i <= 255 ? Value::Byte(static_cast<std::uint8_t>(i)) : ByClass(i);
    case kTypeInteger:
      return i >= -32768 && i <= 32767 ? Value::Integer(static_cast<std::int16_t>(i)) : ByClass(i);
    case kTypeLong:
      return ByClass(i);
    case kTypeBigInt:
      return Value::BigInt(i);
    case kTypeCurrency:
      if (f.currency_scaled) return Value::Currency(i);
      if (i > std::numeric_limits<std::int64_t>::max() / 10000 ||
          i < std::numeric_limits<std::int64_t>::min() / 10000) {
        return ByClass(i);
      }
      return Value::Currency(i * 10000);
    case kTypeSingle:
      return Value::Single(static_cast<float>(i));
    case kTypeDouble:
      return Value::Double(static_cast<double>(i));
    case kTypeDate: {
      // A number in a date column is a day serial when it is one; otherwise it reads as a number.
      const auto serial = static_cast<double>(i);
      return IsDateSerialInRange(serial) ? Value::Date(serial) : ByClass(i);
    }
    case kTypeDecimal:
      return Value::Decimal(std::to_string(i));
    case kTypeText:
    case kTypeMemo:
      return Value::Text(std::to_string(i));
    default:
      return ByClass(i);
  }
}

Value FromReal(sqlite3_value* value, const FieldImpl& f) {
  const double d = sqlite3_value_double(value);
  switch (f.type) {
    case kTypeBoolean:
      return Value::Boolean(d != 0);
    case kTypeCurrency:
      if (std::isfinite(d) && std::fabs(d) < 9.2e14) {
        return Value::Currency(f.currency_scaled ? std::llround(d) : std::llround(d * 10000.0));
      }
      return Value::Double(d);
    case kTypeSingle:
      return Value::Single(static_cast<float>(d));
    case kTypeDate:
      return IsDateSerialInRange(d) ? Value::Date(d) : Value::Double(d);
    case kTypeDecimal:
      return Value::Decimal(PlainText(DecimalFromDouble(d)));
    case kTypeText:
    case kTypeMemo: {
      // A text column holds a number only where a foreign file's affinity turned text into one.
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
      return Value::Text(p ? p : "");
    }
    default:
      return Value::Double(d);
  }
}

// The value of a stored text, into `into`; a text kept as it is goes into the value's own string.
void FromText(std::string_view text, const FieldImpl& f, Value& into) {
  switch (f.type) {
    case kTypeDate: {
      if (auto serial = SerialFromIsoText(text)) {
        into = Value::Date(*serial);
        return;
      }
      Value as_text = Value::Text(std::string(text));
      try {
        into = ConvertForField(as_text, kTypeDate, 0, true);
      } catch (const EngineError&) {
        into = std::move(as_text);
      }
      return;
    }
    case kTypeBoolean: {
      Value as_text = Value::Text(std::string(text));
      try {
        into = ConvertForField(as_text, kTypeBoolean, 0, true);
      } catch (const EngineError&) {
        into = std::move(as_text);
      }
      return;
    }
    case kTypeCurrency:
      if (auto n = ParsePlainDecimal(text)) {
        if (auto r = RoundToInt64(*n, f.currency_scaled ? 0 : 4)) {
          into = Value::Currency(*r);
          return;
        }
      }
      break;
    case kTypeDecimal:
      if (auto n = ParsePlainDecimal(text)) {
        into = Value::Decimal(PlainText(*n));
        return;
      }
      break;
    case kTypeGuid:
      into.AssignString(Value::Kind::kGuid, text);
      return;
    default:
      break;
  }
  into.AssignString(Value::Kind::kText, text);
}

}  // namespace

void ReadStored(sqlite3_stmt* st, int column, const FieldImpl& f, Value& into) {
  // The column read through its value, in one call to the statement instead of one per property:
  // the engine's connections are each used by one thread at a time.
  sqlite3_value* value = sqlite3_column_value(st, column);
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      into = Value();
      return;
    case SQLITE_INTEGER:
      into = FromInteger(sqlite3_value_int64(value), f);
      return;
    case SQLITE_FLOAT:
      into = FromReal(value, f);
      return;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
      const auto n = static_cast<std::size_t>(sqlite3_value_bytes(value));
      FromText(p ? std::string_view(p, n) : std::string_view(), f, into);
      return;
    }
    default: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
      const auto n = static_cast<std::size_t>(sqlite3_value_bytes(value));
      if (f.type == kTypeCurrency && p != nullptr) {
        // An amount beyond a double's exact digits, kept as its decimal text.
        const std::string_view text(reinterpret_cast<const char*>(p), n);
        if (auto d = ParsePlainDecimal(text)) {
          if (auto r = RoundToInt64(*d, 4)) {
            into = Value::Currency(*r);
            return;
          }
        }
      }
      into = Value::Binary(p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>());
      return;
    }
  }
}

Value ReadStored(sqlite3_stmt* st, int column, const FieldImpl& f) {
  Value v;
  ReadStored(st, column, f, v);
  return v;
}

std::string DeclaredType(const FieldImpl& f) {
  switch (f.type) {
    case kTypeBoolean:
      return "BOOLEAN";
    case kTypeByte:
      return "TINYINT";
    case kTypeInteger:
      return "SMALLINT";
    case kTypeLong:
      return "INTEGER";
    case kTypeBigInt:
      return "BIGINT";
    case kTypeCurrency:
      return "CURRENCY";
    case kTypeSingle:
      return "SINGLE";
    case kTypeDouble:
      return "DOUBLE";
    case kTypeDate:
      return "DATETIME";
    case kTypeText:
      return "VARCHAR(" + std::to_string(f.size > 0 ? f.size : 255) + ")";
    case kTypeMemo:
      return "LONGTEXT";
    case kTypeBinary:
    case kTypeLongBinary:
      return "BLOB";
    case kTypeGuid:
      return "GUID TEXT";
    case kTypeDecimal:
      return "DECIMAL TEXT";
    default:
      return "";
  }
}

void TypeFromDeclared(std::string_view declared, int& type, int& size) {
  std::string up;
  for (char c : declared) up.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  size = 0;
  auto has = [&](const char* word) { return up.find(word) != std::string::npos; };
  auto number_in_parens = [&]() {
    const std::size_t open = up.find('(');
    if (open == std::string::npos) return 0;
    int n = 0;
    for (std::size_t i = open + 1; i < up.size() && std::isdigit(static_cast<unsigned char>(up[i])); ++i) {
      n = n * 10 + (up[i] - '0');
      if (n > 1000000) break;
    }
    return n;
  };
  if (has("BOOL") || up == "BIT" || has("YESNO") || has("LOGICAL"))
    type = kTypeBoolean;
  else if (has("GUID") || has("UNIQUEIDENTIFIER"))
    type = kTypeGuid;
  else if (has("DECIMAL") || has("NUMERIC"))
    type = kTypeDecimal;
  else if (has("MEMO") || has("LONGTEXT") || has("CLOB") || has("NOTE") || has("LONGCHAR"))
    type = kTypeMemo;
  // Binary with a size is short binary, unless named long; without one it is long.
  else if (has("LONGBINARY") || has("OLE") ||
           ((has("BLOB") || has("BINARY")) && !has("VARBINARY") && !(has("BINARY") && number_in_parens() > 0)))
    type = kTypeLongBinary;
  else if (has("VARBINARY") || (has("BINARY") && number_in_parens() > 0)) {
    type = kTypeBinary;
    size = number_in_parens();
  } else if (has("CHAR") || has("TEXT") || has("STRING")) {
    type = kTypeText;
    size = number_in_parens();
    if (size <= 0 || size > 255) size = size > 255 ? 0 : 255;
    if (size == 0) type = kTypeMemo;
  } else if (has("TINYINT") || up == "BYTE")
    type = kTypeByte;
  else if (has("SMALLINT") || up == "SHORT" || has("INT16"))
    type = kTypeInteger;
  else if (has("BIGINT") || has("INT64"))
    type = kTypeBigInt;
  else if (has("INT") || has("LONG") || has("COUNTER"))
    type = kTypeLong;
  else if (has("CURRENCY") || has("MONEY"))
    type = kTypeCurrency;
  else if (has("SINGLE"))
    type = kTypeSingle;
  else if (has("REAL") || has("DOUB") || has("FLOA"))
    type = kTypeDouble;
  else if (has("DATE") || has("TIME"))
    type = kTypeDate;
  else
    type = 0;  // undeclared or unknown: decided by the stored values
}

bool IsReservedTableName(std::string_view name) {
  const std::string folded = FoldName(name);
  return folded.rfind("sqlite_", 0) == 0 || folded.rfind("_dbimport_", 0) == 0;
}

void CheckName(const std::string& name) {
  bool bad = name.empty() || name.front() == ' ' || Utf8Length(name) > 64 || !IsValidUtf8(name);
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) bad = true;
  }
  if (bad) {
    std::string shown;
    for (char c : name) shown.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    throw EngineError(kErrInvalidName, shown);
  }
}

}  // namespace dbimport::detail
