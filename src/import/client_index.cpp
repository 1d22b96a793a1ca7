#include "import/client_index.h"

#include "engine/conversion_rules.h"
#include "engine/engine.h"

namespace dbimport {

std::optional<std::string> ClientIndex::Key(const Value& name, const Value& town, const Value& street) {
  if (name.kind() != Value::Kind::kText || town.kind() != Value::Kind::kText || street.kind() != Value::Kind::kText)
    return std::nullopt;
  // Length-prefixed parts: no two different triples give the same key.
  std::string key;
  for (const Value* v : {&name, &town, &street}) {
    key += std::to_string(v->AsText().size());
    key += ':';
    key += v->AsText();
  }
  return key;
}

void ClientIndex::Build(Recordset& clients) {
  ids_.clear();
  try {
    clients.MoveFirst();
  } catch (const EngineError& e) {
    if (e.number() == kErrNoCurrentRecord) return;  // an empty table
    throw;
  }
  while (!clients.Eof()) {
    const RecordsetFields f = clients.Fields();
    const Value name = f.Item("A_Name").GetValue();
    const Value town = f.Item("A_Wohnort").GetValue();
    const Value street = f.Item("A_Strasse").GetValue();
    if (const auto key = Key(name, town, street)) ids_.try_emplace(*key, ToLong(f.Item("A_ID").GetValue()));
    clients.MoveNext();
  }
}

std::optional<std::int32_t> ClientIndex::Find(const Value& name, const Value& town, const Value& street) const {
  const auto key = Key(name, town, street);
  if (!key) return std::nullopt;
  const auto it = ids_.find(*key);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

void ClientIndex::Add(const Value& name, const Value& town, const Value& street, std::int32_t id) {
  if (const auto key = Key(name, town, street)) ids_.try_emplace(*key, id);
}

}  // namespace dbimport
