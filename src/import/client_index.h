// The clients of the new T_Auftraggeber by name, town and street, so that finding an order's
// client costs one hash lookup instead of a scan of the table. It gives exactly the scan's answer:
// the first client in stored order whose three values equal the order's, character by character,
// upper and lower case distinct; a Null (or any value that is not text: the client fields are
// text, and a number never equals a text) never matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace dbimport {

class Recordset;

class ClientIndex {
 public:
  // Every row of `clients`, a table recordset on T_Auftraggeber, in stored order. Moves the
  // recordset; throws EngineError when a row cannot be read.
  void Build(Recordset& clients);

  // The A_ID of the first client with these values, if any. Builds no key: the look-up hashes
  // the three texts where they are.
  std::optional<std::int32_t> Find(const Value& name, const Value& town, const Value& street) const;

  // A client stored after all the others (a client the import has just written). Keeps an
  // earlier client with the same values.
  void Add(const Value& name, const Value& town, const Value& street, std::int32_t id);

  std::size_t size() const { return clients_.size(); }

 private:
  // The three texts, kept apart: no two different triples are one key, whatever they contain.
  struct KeyView {
    std::string_view name, town, street;
  };
  // A client's texts lie one after another in `texts_`, from `at` on: no allocation per client,
  // and no copies of the strings as the list grows.
  struct Client {
    std::size_t at;
    std::uint32_t name_size, town_size, street_size;
    std::int32_t id;
  };
  // A place of the open-addressing table: the key's hash and the client's position in `clients_`
  // plus one (0: empty). A look-up reads the clients' texts only where the hashes are equal.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t client = 0;
  };

  // One pass over the three texts; each text's length goes in after it.
  static std::uint64_t Hash(const KeyView& k);
  // The texts of three text values; nothing when one is not a text.
  static std::optional<KeyView> ViewOf(const Value& name, const Value& town, const Value& street);
  // The place of the slot holding `key`, or of the empty slot where it would go.
  std::size_t SlotFor(const KeyView& key, std::uint64_t hash) const;
  void Insert(const KeyView& key, std::int32_t id);
  void Grow();

  bool Holds(const Client& c, const KeyView& key) const;

  std::string texts_;
  std::vector<Client> clients_;
  std::vector<Slot> slots_;  // a power of two long, at most half full
};

}  // namespace dbimport
