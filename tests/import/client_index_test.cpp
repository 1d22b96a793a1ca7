// ClientIndex gives exactly the answer of a scan of T_Auftraggeber: the first client in stored
// order whose name, town and street equal the order's character by character; Null and values
// that are not text never match.
#include "import/client_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "temp_dir.h"

namespace dbimport {
namespace {

struct Client {
  std::int32_t id;
  Value name, town, street;
};

Value T(std::string s) { return Value::Text(std::move(s)); }

// A T_Auftraggeber with the four fields the index reads, holding `clients` in this order.
class ClientIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = DBEngine::Instance().Workspaces().Item(0).CreateDatabase(dir_.File("neu.dat"), kLangGeneral);
    TableDef t = db_.CreateTableDef("T_Auftraggeber");
    t.Fields().Append(t.CreateField("A_ID", kTypeLong));
    for (const char* name : {"A_Name", "A_Wohnort", "A_Strasse"}) t.Fields().Append(t.CreateField(name, kTypeText, 50));
    db_.TableDefs().Append(t);
  }
  void TearDown() override { db_.Close(); }

  Recordset Clients(const std::vector<Client>& clients) {
    Recordset rs = db_.OpenRecordset("T_Auftraggeber");
    for (const Client& c : clients) {
      rs.AddNew();
      rs.Fields().Item("A_ID").SetValue(Value::Long(c.id));
      rs.Fields().Item("A_Name").SetValue(c.name);
      rs.Fields().Item("A_Wohnort").SetValue(c.town);
      rs.Fields().Item("A_Strasse").SetValue(c.street);
      rs.Update();
    }
    return rs;
  }

  testing::TempDir dir_;
  Database db_;
};

TEST_F(ClientIndexTest, FindsTheFirstStoredClientWithTheSameThreeTexts) {
  Recordset rs = Clients({
      {7, T("Meier"), T("Bonn"), T("Weg 1")},
      {3, T("Meier"), T("Bonn"), T("Weg 1")},  // a later twin with a smaller key
      {5, T("meier"), T("Bonn"), T("Weg 1")},
      {9, Value::Null(), T("Bonn"), T("Weg 1")},
      {11, T("Ab"), T("c"), T("d")},
      {12, T("A"), T("bc"), T("d")},
      {13, T("Müller"), T("Köln"), T("Straße")},
      {14, T("x "), T("y"), T("z")},
      {15, T("Bonn"), T("Meier"), T("Weg 1")},  // Meier's texts, two of them trading places
      {16, T("2:ab"), T("1:c"), T("d")},        // texts that look like a length-prefixed key
      {17, T(std::string("a\0b", 3)), T("c"), T("d")},
      {18, T("ÄRGER"), T("Öd"), T("Üb")},
  });
  ClientIndex index;
  index.Build(rs);
  EXPECT_EQ(index.size(), 10u) << "the twin and the Null row take no entry of their own";

  struct Case {
    const char* why;
    Value name, town, street;
    std::optional<std::int32_t> id;
  };
  const Case cases[] = {
      {"the first in stored order, not the smallest key", T("Meier"), T("Bonn"), T("Weg 1"), 7},
      {"case tells names apart", T("meier"), T("Bonn"), T("Weg 1"), 5},
      {"no folding of case", T("MEIER"), T("Bonn"), T("Weg 1"), std::nullopt},
      {"a Null never matches, not even a Null", Value::Null(), T("Bonn"), T("Weg 1"), std::nullopt},
      {"nor does a Null town", T("Meier"), Value::Null(), T("Weg 1"), std::nullopt},
      {"parts are not run together", T("Ab"), T("c"), T("d"), 11},
      {"the other split", T("A"), T("bc"), T("d"), 12},
      {"a third split matches neither", T("Abc"), T(""), T("d"), std::nullopt},
      {"umlauts and ß as stored", T("Müller"), T("Köln"), T("Straße"), 13},
      {"no folding of umlauts", T("Muller"), T("Köln"), T("Straße"), std::nullopt},
      {"blanks count", T("x"), T("y"), T("z"), std::nullopt},
      {"with the blank", T("x "), T("y"), T("z"), 14},
      {"a number is no text", Value::Long(7), T("Bonn"), T("Weg 1"), std::nullopt},
      {"no such client", T("Schulz"), T("Bonn"), T("Weg 1"), std::nullopt},
      {"parts keep their places", T("Bonn"), T("Meier"), T("Weg 1"), 15},
      {"a third arrangement matches neither", T("Meier"), T("Weg 1"), T("Bonn"), std::nullopt},
      {"texts with colons and digits as they are", T("2:ab"), T("1:c"), T("d"), 16},
      {"and not run together", T("2:ab1:c"), T(""), T("d"), std::nullopt},
      {"a zero byte is a character like any other", T(std::string("a\0b", 3)), T("c"), T("d"), 17},
      {"nor does it end the text", T("a"), T("c"), T("d"), std::nullopt},
      {"case beyond ASCII tells names apart", T("ärger"), T("Öd"), T("Üb"), std::nullopt},
      {"as it does in the town", T("ÄRGER"), T("öd"), T("Üb"), std::nullopt},
      {"upper case beyond ASCII as stored", T("ÄRGER"), T("Öd"), T("Üb"), 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(index.Find(c.name, c.town, c.street), c.id);
  }
}

TEST_F(ClientIndexTest, AddedClientsComeAfterTheStoredOnes) {
  Recordset rs = Clients({{7, T("Meier"), T("Bonn"), T("Weg 1")}});
  ClientIndex index;
  index.Build(rs);
  index.Add(T("Neu"), T("Ort"), T("Str"), 20);
  index.Add(T("Meier"), T("Bonn"), T("Weg 1"), 21);  // a twin of a stored client
  index.Add(T("Neu"), T("Ort"), T("Str"), 22);       // a twin of an added one
  index.Add(Value::Null(), T("Ort"), T("Str"), 23);  // never found, so not kept
  EXPECT_EQ(index.Find(T("Neu"), T("Ort"), T("Str")), 20);
  EXPECT_EQ(index.Find(T("Meier"), T("Bonn"), T("Weg 1")), 7);
  EXPECT_EQ(index.size(), 2u);
}

// Thousands of clients, as a large table has: the index grows many times over and keeps every
// client and its first ID, also for texts that differ in one character or only in where one
// text ends and the next begins, and longer texts than a word.
TEST_F(ClientIndexTest, ManyClientsAreEachFoundAfterTheIndexGrew) {
  ClientIndex index;
  const auto name = [](int i) { return "Kunde " + std::to_string(i); };
  const auto town = [](int i) {
    return i % 3 == 0 ? std::string("Hamburg-Altona-Nord") : "Ort" + std::to_string(i % 50);
  };
  const auto street = [](int i) { return "Lange Reihe " + std::to_string(i % 97); };
  constexpr int kClients = 5000;
  for (int i = 0; i < kClients; ++i) index.Add(T(name(i)), T(town(i)), T(street(i)), i);
  for (int i = 0; i < kClients; i += 7) index.Add(T(name(i)), T(town(i)), T(street(i)), -i);  // twins
  // The same characters split otherwise between name and town.
  index.Add(T("Kunde 1"), T("3Ort13"), T(street(13)), 90000);
  EXPECT_EQ(index.size(), static_cast<std::size_t>(kClients) + 1);
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(index.Find(T(name(i)), T(town(i)), T(street(i))), i);
    ASSERT_EQ(index.Find(T(name(i) + "x"), T(town(i)), T(street(i))), std::nullopt);
    ASSERT_EQ(index.Find(T(name(i)), T(town(i)), T(street(i + 1))), std::nullopt);
  }
  EXPECT_EQ(index.Find(T("Kunde 1"), T("3Ort13"), T(street(13))), 90000);
  EXPECT_EQ(index.Find(T("Kunde 13"), T("Ort13"), T(street(13))), 13);
}

TEST_F(ClientIndexTest, BuildStartsAfreshAndAcceptsAnEmptyTable) {
  ClientIndex index;
  index.Add(T("Alt"), T("Ort"), T("Str"), 1);
  Recordset empty = Clients({});
  index.Build(empty);
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.Find(T("Alt"), T("Ort"), T("Str")), std::nullopt);
}

}  // namespace
}  // namespace dbimport
