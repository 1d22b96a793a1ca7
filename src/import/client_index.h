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
#include <unordered_map>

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

  std::size_t size() const { return ids_.size(); }

 private:
  // The three texts, kept apart: no two different triples are one key, whatever they contain.
  struct Key {
    std::string name, town, street;
  };
  struct KeyView {
    std::string_view name, town, street;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const KeyView& k) const;
    std::size_t operator()(const Key& k) const { return (*this)(KeyView{k.name, k.town, k.street}); }
  };
  struct KeyEqual {
    using is_transparent = void;
    static KeyView View(const KeyView& k) { return k; }
    static KeyView View(const Key& k) { return {k.name, k.town, k.street}; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      const KeyView x = View(a), y = View(b);
      return x.name == y.name && x.town == y.town && x.street == y.street;
    }
  };

  // The texts of three text values; nothing when one is not a text.
  static std::optional<KeyView> ViewOf(const Value& name, const Value& town, const Value& street);
  void Insert(const KeyView& key, std::int32_t id);

  std::unordered_map<Key, std::int32_t, KeyHash, KeyEqual> ids_;
};

}  // namespace dbimport
