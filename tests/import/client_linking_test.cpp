// Every order reaches the new database linked to the first client in stored order with exactly
// its name, town and street, or to a client made from its own fields.
#include <gtest/gtest.h>

#include "import_test_util.h"
#include "old_database.h"

namespace dbimport::testing {
namespace {

constexpr std::size_t kClientName = 1, kClientStreet = 3, kClientHouse = 4, kClientPhone = 5, kClientPrivate = 6;
constexpr std::size_t kOrderTenant = 1, kOrderPrivate = 19, kOrderClient = 20;

std::vector<Value> NullClient(int id, const std::optional<std::string>& name, const std::optional<std::string>& town,
                              const std::optional<std::string>& street) {
  auto v = [](const std::optional<std::string>& s) { return s ? Value::Text(*s) : Value::Null(); };
  return Row(OldClientColumns(), {{"A_ID", Value::Long(id)},
                                  {"A_Mieter", v(name)},
                                  {"A_Wohnort", v(town)},
                                  {"A_Strasse", v(street)},
                                  {"A_Privat", Value::Boolean(false)}});
}

// An order whose client fields may be Null.
std::vector<Value> NullOrder(int id, const std::optional<std::string>& name, const std::optional<std::string>& town,
                             const std::optional<std::string>& street) {
  auto v = [](const std::optional<std::string>& s) { return s ? Value::Text(*s) : Value::Null(); };
  return OrderRow(id, "", "", "", {{"A_Mieter", v(name)}, {"A_Wohnort", v(town)}, {"A_Strasse", v(street)}});
}

struct LinkCase {
  const char* name;
  Rows orders;
  // The names of all clients of the new table afterwards ("<null>" for Null), in stored order.
  std::vector<std::string> want_client_names;
  // For each order, the stored position of its client.
  std::vector<std::size_t> want_links;
  // The numbers of the trap boxes before the result message; none: the run succeeds.
  std::vector<int> want_boxes = {};
};

// The trap boxes' numbers of `messages` and whether the last message is the success message.
std::vector<int> BoxNumbers(const std::vector<std::string>& messages) {
  std::vector<int> out;
  for (const std::string& m : messages) {
    int n = 0;
    if (IsTrapBox(m, &n)) out.push_back(n);
  }
  return out;
}

// Three old clients; the first and the third are equal in name, town and street.
Rows OldClients() {
  return {ClientRow(1, "Huber", "Köln", "Hauptstr.", {{"A_Hausnummer", T("1")}}),
          ClientRow(2, "Meier", "Bonn", "Am Markt"),
          ClientRow(3, "Huber", "Köln", "Hauptstr.", {{"A_Hausnummer", T("9")}}),
          NullClient(4, std::nullopt, "Bonn", "Weg")};
}

const std::vector<std::string> kOld = {"Huber", "Meier", "Huber", "<null>"};

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ClientLinking, FollowsTheFirstExactMatchOrMakesANewClient) {
  const LinkCase cases[] = {
      {"exact match: the first of two equal clients, left unchanged",
       {OrderRow(10, "Huber", "Köln", "Hauptstr.",
                 {{"A_Hausnummer", T("5")}, {"A_Telefon", T("0221")}, {"M_Privat", Value::Boolean(true)}}),
        OrderRow(11, "Meier", "Bonn", "Am Markt")},
       kOld,
       {0, 1}},
      {"name differs in case", {OrderRow(10, "huber", "Köln", "Hauptstr.")}, Plus(kOld, {"huber"}), {4}},
      {"town differs in case", {OrderRow(10, "Huber", "köln", "Hauptstr.")}, Plus(kOld, {"Huber"}), {4}},
      {"street with a trailing blank", {OrderRow(10, "Huber", "Köln", "Hauptstr. ")}, Plus(kOld, {"Huber"}), {4}},
      {"null name never matches, not even a client with a null name",
       {NullOrder(10, std::nullopt, "Bonn", "Weg"), NullOrder(11, std::nullopt, "Bonn", "Weg")},
       Plus(kOld, {"<null>", "<null>"}),
       {4, 5}},
      {"null town",
       {NullOrder(10, "Huber", std::nullopt, "Hauptstr."), NullOrder(11, "Huber", std::nullopt, "Hauptstr.")},
       Plus(kOld, {"Huber", "Huber"}),
       {4, 5}},
      {"null street",
       {NullOrder(10, "Huber", "Köln", std::nullopt), NullOrder(11, "Huber", "Köln", std::nullopt)},
       Plus(kOld, {"Huber", "Huber"}),
       {4, 5}},
      {"two orders share the client the first one made",
       {OrderRow(10, "Neu", "Ulm", "Gasse"), OrderRow(11, "Meier", "Bonn", "Am Markt"),
        OrderRow(12, "Neu", "Ulm", "Gasse")},
       Plus(kOld, {"Neu"}),
       {4, 1, 4}},
      {"an order that finds its client, then one that finds none and makes its own",
       {OrderRow(10, "Meier", "Bonn", "Am Markt"), OrderRow(11, "Neu", "Ulm", "Gasse")},
       Plus(kOld, {"Neu"}),
       {1, 4}},
      {"an empty street is a value of its own",
       {OrderRow(10, "Neu", "Ulm", ""), OrderRow(11, "Neu", "Ulm", "")},
       // "" is refused by the text field, so the client's street stays Null and never matches
       Plus(kOld, {"Neu", "Neu"}),
       {4, 5},
       {3315, 3315}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImportFixture f;
    f.WriteSource(OldClients(), c.orders);
    const int status = f.RunToEnd();

    const Rows clients = f.Clients();
    EXPECT_EQ(Texts(clients, kClientName), c.want_client_names);
    const Rows orders = f.Orders();
    ASSERT_EQ(orders.size(), c.want_links.size());
    for (std::size_t i = 0; i < orders.size(); ++i) {
      SCOPED_TRACE("order " + std::to_string(i));
      ASSERT_LT(c.want_links[i], clients.size());
      EXPECT_EQ(orders[i][kOrderClient], clients[c.want_links[i]][0]);
      EXPECT_EQ(orders[i][kOrderTenant], T("Mieter " + std::to_string(10 + i)));
    }
    // The old clients keep what they had.
    EXPECT_EQ(Texts(clients, kClientHouse).at(0), "1");
    EXPECT_EQ(Texts(clients, kClientHouse).at(2), "9");
    EXPECT_EQ(Texts(clients, kClientPhone).at(0), "<null>");
    EXPECT_EQ(clients.at(0)[kClientPrivate], Value::Boolean(false));
    const std::vector<std::string> messages = f.ImportMessages();
    EXPECT_EQ(BoxNumbers(messages), c.want_boxes);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), c.want_boxes.empty() ? std::string(kSuccess) : FailureText());
    EXPECT_EQ(status, c.want_boxes.empty() ? kExitSuccess : kExitFailure);
    EXPECT_EQ(f.LogBytes(), "");
  }
}

TEST(ClientLinking, NewClientTakesTheOrdersClientFieldsAndPrivateFlag) {
  ImportFixture f;
  f.WriteSource({ClientRow(1, "Alt", "Bonn", "Weg")},
                {OrderRow(7, "Neu", "Ulm", "Gasse",
                          {{"A_Hausnummer", T("12a")}, {"A_Telefon", T("0731")}, {"M_Privat", Value::Boolean(true)}})});
  EXPECT_EQ(f.RunToEnd(), kExitSuccess);
  const Rows clients = f.Clients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[1][kClientName], T("Neu"));
  EXPECT_EQ(clients[1][2], T("Ulm"));
  EXPECT_EQ(clients[1][kClientStreet], T("Gasse"));
  EXPECT_EQ(clients[1][kClientHouse], T("12a"));
  EXPECT_EQ(clients[1][kClientPhone], T("0731"));
  EXPECT_EQ(clients[1][kClientPrivate], Value::Boolean(true));
  const Rows orders = f.Orders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0][kOrderClient], clients[1][0]);
  EXPECT_EQ(orders[0][kOrderPrivate], Value::Boolean(true));
}

TEST(ClientLinking, EmptyClientTableFailsTheFirstMoveOnlyAndTheFirstOrderMakesTheClient) {
  ImportFixture f;
  f.WriteSource({}, {OrderRow(1, "Neu", "Ulm", "Gasse"), OrderRow(2, "Neu", "Ulm", "Gasse")});
  EXPECT_EQ(f.RunToEnd(), kExitFailure);
  const Rows clients = f.Clients();
  ASSERT_EQ(clients.size(), 1u);
  const Rows orders = f.Orders();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0][kOrderClient], clients[0][0]);
  EXPECT_EQ(orders[1][kOrderClient], clients[0][0]);
  // One box for the move on the empty table (the conversion run already failed on its own move).
  const std::vector<std::string> want = {TrapText(3021, "Kein aktueller Datensatz."), FailureText()};
  EXPECT_EQ(f.ImportMessages(), want);
}

TEST(ClientLinking, SourceWithoutClientFieldsLinksEveryOrderToTheFirstClient) {
  // Without A_Mieter the match test fails (silently) on the first client, which then counts as
  // found, exactly as a scan from the first client would have it.
  auto columns = OldOrderColumns();
  std::erase_if(columns, [](const OldColumn& c) { return c.name == "A_Mieter"; });
  OldTable orders{"T_Gesamt",
                  columns,
                  {Row(columns, {{"ID", Value::Long(1)}, {"A_Wohnort", T("Ulm")}, {"A_Strasse", T("Gasse")}}),
                   Row(columns, {{"ID", Value::Long(2)}, {"A_Wohnort", T("Bonn")}, {"A_Strasse", T("Weg")}})}};
  ImportFixture f;
  WriteOldDatabase(
      f.SourcePath(),
      {{"T_Auftraggeber", OldClientColumns(), {ClientRow(1, "Erst", "A", "B"), ClientRow(2, "Zweit", "C", "D")}},
       orders});
  EXPECT_EQ(f.RunToEnd(), kExitFailure);
  const Rows clients = f.Clients();
  ASSERT_EQ(clients.size(), 2u);
  const Rows rows = f.Orders();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][kOrderClient], clients[0][0]);
  EXPECT_EQ(rows[1][kOrderClient], clients[0][0]);
  // 3265 is silent: only the failure message (the suggestion row after the orders allowed the
  // removal of the old settings again).
  const std::vector<std::string> want = {FailureText()};
  EXPECT_EQ(f.ImportMessages(), want);
}

}  // namespace
}  // namespace dbimport::testing
