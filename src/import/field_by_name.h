// A field of a recordset named once for a whole loop over its rows: the name is looked up at the
// first use that finds the field, and every later use goes straight to it. Each use fails exactly
// as `rs.Fields().Item(name)` would at that moment: 91 while the recordset variable is Nothing,
// 3420 once its database is closed, 3265 while the table has no field of that name (the look-up is
// tried again at the next use). The value and assignment calls then fail as the field's own do.
//
// It refers to the recordset variable and to the recordset found in it: the variable must outlive
// it, and it must not be used once the variable has been set to another recordset (make it after
// the variable is set, for the loop that uses it). Copies refer to the same variable.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "engine/engine.h"

namespace dbimport {

class FieldByName {
 public:
  // `name` must outlive this (a literal, as the field tables of the run use).
  FieldByName(const Recordset& rs, std::string_view name) : rs_(&rs), name_(name) {}

  // The field of the current record, as `rs.Fields().Item(name)`.
  FieldValue operator()() const {
    const RecordsetFields fields = rs_->Fields();  // the variable's own checks, at every use
    if (!field_) field_ = fields.Item(name_);
    return *field_;
  }

  // The field's value of the current record, a copy.
  Value Get() const { return (*this)().GetValue(); }
  // The same without a copy, valid as FieldValue::ValueRef says: until the recordset next moves,
  // begins or stores a row, takes an assignment or closes.
  const Value& Ref() const { return (*this)().ValueRef(); }

 private:
  const Recordset* rs_;
  std::string_view name_;
  mutable std::optional<FieldValue> field_;
};

// One assignment of a loop: the target field takes the source field's value, looked up in that
// order (the target first). The value is assigned from where the source holds it, into the
// target's slot, without a copy in between.
struct FieldCopy {
  FieldByName target;
  FieldByName source;

  void operator()() const {
    FieldValue to = target();
    to.SetValue(source.Ref());
  }
};

}  // namespace dbimport
