#include "import/client_index.h"

#include <functional>

#include "engine/conversion_rules.h"
#include "engine/engine.h"
#include "import/field_by_name.h"

namespace dbimport {

std::size_t ClientIndex::KeyHash::operator()(const KeyView& k) const {
  const std::hash<std::string_view> h;
  std::size_t seed = h(k.name);
  for (const std::string_view part : {k.town, k.street})
    seed ^= h(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

std::optional<ClientIndex::KeyView> ClientIndex::ViewOf(const Value& name, const Value& town, const Value& street) {
  if (name.kind() != Value::Kind::kText || town.kind() != Value::Kind::kText || street.kind() != Value::Kind::kText)
    return std::nullopt;
  return KeyView{name.AsText(), town.AsText(), street.AsText()};
}

void ClientIndex::Insert(const KeyView& key, std::int32_t id) {
  if (ids_.find(key) != ids_.end()) return;  // the earlier client stays the one found
  ids_.emplace(Key{std::string(key.name), std::string(key.town), std::string(key.street)}, id);
}

void ClientIndex::Build(Recordset& clients) {
  ids_.clear();
  try {
    clients.MoveFirst();
  } catch (const EngineError& e) {
    if (e.number() == kErrNoCurrentRecord) return;  // an empty table
    throw;
  }
  const FieldByName name(clients, "A_Name"), town(clients, "A_Wohnort"), street(clients, "A_Strasse"),
      id(clients, "A_ID");
  while (!clients.Eof()) {
    // Read where the row holds them, until the move below.
    const Value& n = name.Ref();
    const Value& t = town.Ref();
    const Value& s = street.Ref();
    if (const auto key = ViewOf(n, t, s)) Insert(*key, ToLong(id.Ref()));
    clients.MoveNext();
  }
}

std::optional<std::int32_t> ClientIndex::Find(const Value& name, const Value& town, const Value& street) const {
  const auto key = ViewOf(name, town, street);
  if (!key) return std::nullopt;
  const auto it = ids_.find(*key);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

void ClientIndex::Add(const Value& name, const Value& town, const Value& street, std::int32_t id) {
  if (const auto key = ViewOf(name, town, street)) Insert(*key, id);
}

}  // namespace dbimport
