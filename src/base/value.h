// One value of any field type an old or new database can hold. Values are what recordsets read and
// what assignments take; converting a value to a field's type is the job of conversion_rules.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dbimport {

// Field type codes as the old engine numbers them.
enum FieldType : int {
  kTypeBoolean = 1,
  kTypeByte = 2,
  kTypeInteger = 3,
  kTypeLong = 4,
  kTypeCurrency = 5,
  kTypeSingle = 6,
  kTypeDouble = 7,
  kTypeDate = 8,
  kTypeBinary = 9,
  kTypeText = 10,
  kTypeLongBinary = 11,  // OLE object
  kTypeMemo = 12,
  kTypeGuid = 15,  // replication ID
  kTypeBigInt = 16,
  kTypeDecimal = 20,
};

// Field attribute bits.
enum FieldAttribute : int {
  kFixedField = 1,
  kAutoIncrField = 16,
};

class Value {
 public:
  enum class Kind {
    kNull,
    kBoolean,
    kByte,
    kInteger,
    kLong,
    kCurrency,
    kSingle,
    kDouble,
    kDate,
    kText,
    kBinary,
    kGuid,
    kDecimal,
    kBigInt
  };

  Value() = default;  // Null
  static Value Null() { return Value(); }
  static Value Boolean(bool b) { return Value(Kind::kBoolean, b); }
  static Value Byte(std::uint8_t v) { return Value(Kind::kByte, static_cast<std::int64_t>(v)); }
  static Value Integer(std::int16_t v) { return Value(Kind::kInteger, static_cast<std::int64_t>(v)); }
  static Value Long(std::int32_t v) { return Value(Kind::kLong, static_cast<std::int64_t>(v)); }
  static Value BigInt(std::int64_t v) { return Value(Kind::kBigInt, v); }
  // Currency as its exact value in ten-thousandths (1.5 is 15000).
  static Value Currency(std::int64_t ten_thousandths) { return Value(Kind::kCurrency, ten_thousandths); }
  static Value Single(float v) { return Value(Kind::kSingle, static_cast<double>(v)); }
  static Value Double(double v) { return Value(Kind::kDouble, v); }
  // A date as days since 30.12.1899, the fraction being the time of day.
  static Value Date(double serial) { return Value(Kind::kDate, serial); }
  static Value Text(std::string utf8) { return Value(Kind::kText, std::move(utf8)); }
  static Value Binary(std::vector<std::uint8_t> bytes) { return Value(Kind::kBinary, std::move(bytes)); }
  // A replication ID as its braced text form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
  static Value Guid(std::string braced) { return Value(Kind::kGuid, std::move(braced)); }
  // A decimal as its exact text with a decimal point ("-12.3400").
  static Value Decimal(std::string exact) { return Value(Kind::kDecimal, std::move(exact)); }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsNumeric() const;  // Byte, Integer, Long, BigInt, Currency, Single, Double, Decimal

  // Raw accessors; each is valid only for the kinds named.
  bool AsBool() const { return std::get<bool>(data_); }                       // kBoolean
  std::int64_t AsInt() const { return std::get<std::int64_t>(data_); }        // kByte..kLong, kBigInt, kCurrency
  double AsDouble() const { return std::get<double>(data_); }                 // kSingle, kDouble, kDate
  const std::string& AsText() const { return std::get<std::string>(data_); }  // kText, kGuid, kDecimal
  const std::vector<std::uint8_t>& AsBinary() const { return std::get<std::vector<std::uint8_t>>(data_); }

  // Makes this value the string `chars` of kind `k` (kText, kGuid or kDecimal only). A value that
  // holds a string already keeps that string and assigns the characters into it, so a value read
  // over row after row allocates nothing once it has held a text as long. The value is afterwards
  // exactly what Text, Guid or Decimal of the same characters makes.
  void AssignString(Kind k, std::string_view chars) {
    if (auto* s = std::get_if<std::string>(&data_)) {
      s->assign(chars);
    } else {
      data_ = std::string(chars);
    }
    kind_ = k;
  }

  // Same kind and same stored data (Null equals Null here; this is not a comparison of the run).
  friend bool operator==(const Value& a, const Value& b) { return a.kind_ == b.kind_ && a.data_ == b.data_; }

 private:
  using Data = std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<std::uint8_t>>;
  template <typename T>
  Value(Kind k, T&& d) : kind_(k), data_(std::forward<T>(d)) {}

  Kind kind_ = Kind::kNull;
  Data data_;
};

}  // namespace dbimport
