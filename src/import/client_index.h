// The clients of the new T_Auftraggeber by name, town and street, so that finding an order's
// client costs one hash lookup instead of a scan of the table. It gives exactly the scan's answer:
// the first client in stored order whose three values equal the order's, character by character,
// upper and lower case distinct; a Null (or any value that is not text: the client fields are
// text, and a number never equals a text) never matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/value.h"

namespace dbimport {

class Recordset;

class ClientIndex {
 public:
  // Every row of `clients`, a table recordset on T_Auftraggeber, in stored order. Moves the
  // recordset; throws EngineError when a row cannot be read.
  void Build(Recordset& clients);

  // The A_ID of the first client with these values, if any.
  std::optional<std::int32_t> Find(const Value& name, const Value& town, const Value& street) const;

  // A client stored after all the others (a client the import has just written). Keeps an
  // earlier client with the same values.
  void Add(const Value& name, const Value& town, const Value& street, std::int32_t id);

  std::size_t size() const { return ids_.size(); }

 private:
  static std::optional<std::string> Key(const Value& name, const Value& town, const Value& street);
  std::unordered_map<std::string, std::int32_t> ids_;
};

}  // namespace dbimport
