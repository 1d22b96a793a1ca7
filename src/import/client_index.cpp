/*
 * Answers client look-ups by name, town and street from an in-memory open-addressing hash table.
 * Build empties the index and fills it in one pass over the recordset, and Add later puts in
 * single clients through the same Insert. Insert and Find both hash the three texts and let
 * SlotFor probe for the key, so they agree on where a key lives. Clients are only appended, never
 * removed, so a probe may stop at the first empty slot.
 */
#include "import/client_index.h"

#include <cstring>

#include "engine/conversion_rules.h"
#include "engine/engine.h"
#include "import/field_by_name.h"

namespace dbimport {

std::uint64_t ClientIndex::Hash(const KeyView& k) {
  constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
  std::uint64_t h = 0;
  const auto mix = [&h](std::uint64_t v) {
    h = (h ^ v) * kMultiplier;
    h ^= h >> 29;
  };
  for (const std::string_view part : {k.name, k.town, k.street}) {
    std::size_t at = 0;
    for (; at + 8 <= part.size(); at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, part.data() + at, 8);
      mix(word);
    }
    // Zeroed first, so the bytes past a short tail are fixed: a text of 11 bytes mixes one full
    // word, then 3 bytes padded with zeros.
    std::uint64_t tail = 0;
    std::memcpy(&tail, part.data() + at, part.size() - at);
    mix(tail);
    // Separates texts whose padded tails are equal, such as "a" and "a" followed by a zero byte.
    mix(part.size());
  }
  // Folds the high half into the low bits, the ones the slot mask keeps.
  return h ^ (h >> 32);
}

std::optional<ClientIndex::KeyView> ClientIndex::ViewOf(const Value& name, const Value& town, const Value& street) {
  if (name.kind() != Value::Kind::kText || town.kind() != Value::Kind::kText || street.kind() != Value::Kind::kText)
    return std::nullopt;
  return KeyView{name.AsText(), town.AsText(), street.AsText()};
}

bool ClientIndex::Holds(const Client& c, const KeyView& key) const {
  if (c.name_size != key.name.size() || c.town_size != key.town.size() || c.street_size != key.street.size())
    return false;
  const std::string_view texts = std::string_view(texts_).substr(c.at);
  return texts.substr(0, c.name_size) == key.name && texts.substr(c.name_size, c.town_size) == key.town &&
         texts.substr(c.name_size + c.town_size, c.street_size) == key.street;
}

std::size_t ClientIndex::SlotFor(const KeyView& key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  // Ends only because an empty slot exists; the table must not be empty or full here.
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.client == 0) return at;
    if (slot.hash != hash) continue;
    if (Holds(clients_[slot.client - 1], key)) return at;
  }
}

void ClientIndex::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  // The stored hashes suffice to place the entries again; their keys are already distinct, so no
  // texts are compared.
  for (const Slot& slot : old) {
    if (slot.client == 0) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].client != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void ClientIndex::Insert(const KeyView& key, std::int32_t id) {
  // Must come before the slot reference is taken, since growing replaces the slots. With 64 slots
  // the 33rd client triggers it: 33 * 2 = 66 > 64.
  if ((clients_.size() + 1) * 2 > slots_.size()) Grow();
  const std::uint64_t hash = Hash(key);
  Slot& slot = slots_[SlotFor(key, hash)];
  if (slot.client != 0) return;  // the earlier client stays the one found
  clients_.push_back({texts_.size(), static_cast<std::uint32_t>(key.name.size()),
                      static_cast<std::uint32_t>(key.town.size()), static_cast<std::uint32_t>(key.street.size()), id});
  texts_.append(key.name).append(key.town).append(key.street);
  slot.hash = hash;
  // Taken after the push_back, so the size is the new client's position plus one.
  slot.client = static_cast<std::uint32_t>(clients_.size());
}

void ClientIndex::Build(Recordset& clients) {
  texts_.clear();
  clients_.clear();
  slots_.clear();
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
  // Before the first insert there are no slots, and SlotFor's mask would wrap around.
  if (!key || slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[SlotFor(*key, Hash(*key))];
  if (slot.client == 0) return std::nullopt;
  return clients_[slot.client - 1].id;
}

void ClientIndex::Add(const Value& name, const Value& town, const Value& street, std::int32_t id) {
  if (const auto key = ViewOf(name, town, street)) Insert(*key, id);
}

}  // namespace dbimport
