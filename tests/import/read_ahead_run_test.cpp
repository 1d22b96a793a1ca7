// A whole run whose source tables are long enough for the engine to read their scans ahead on a
// second thread: everything the run leaves and shows is what it leaves and shows without that.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/scan_ahead.h"
#include "import_test_util.h"
#include "old_database.h"

namespace dbimport::testing {
namespace {

// Everything a run leaves behind and shows, in one comparable form.
struct RunResult {
  int exit = 0;
  Rows clients, orders, errors;
  std::string log;
  std::vector<std::string> events;
  std::int32_t faults = 0;
  std::vector<std::int32_t> fault_ids;
};

std::string Describe(const ShellEvent& e) {
  std::ostringstream out;
  out << static_cast<int>(e.kind) << '|' << e.text << '|' << e.title << '|' << e.percent_text << '|' << e.number << '|'
      << e.flag;
  for (const std::string& n : e.names) out << '|' << n;
  return out.str();
}

RunResult RunWith(bool ahead, const Rows& clients, const Rows& orders) {
  detail::SetScanAheadEnabled(ahead);
  ImportFixture f;
  f.WriteSource(clients, orders);
  RunResult r;
  r.exit = f.RunToEnd();
  detail::SetScanAheadEnabled(true);
  r.clients = f.Clients();
  r.orders = f.Orders();
  r.errors = f.ErrorRecords();
  r.log = f.LogBytes();
  for (const ShellEvent& e : f.ImportEvents()) r.events.push_back(Describe(e));
  r.faults = f.ctx().FehlerAnzahl;
  r.fault_ids.assign(f.ctx().FehlerIDs.begin(), f.ctx().FehlerIDs.end());
  return r;
}

// 700 orders of 150 clients, half of them naming a client of the table, a quarter one that an
// earlier order made; the last orders carry values that do not convert.
TEST(ReadAheadRun, SourceScansReadAheadLeaveTheRunAsItIs) {
  Rows clients;
  for (int id = 1; id <= 150; ++id)
    clients.push_back(
        ClientRow(id, "Kunde " + std::to_string(id), "Ort " + std::to_string(id % 17), "Weg " + std::to_string(id)));
  Rows orders;
  for (int id = 1; id <= 700; ++id) {
    std::map<std::string, Value> more{{"M_Wohnort", T("Stadt " + std::to_string(id % 9))}};
    if (id > 690) more.insert({{"M_Innen/Aussen", T("innen")}, {"Schutz", T("hoch")}});
    if (id % 2 == 0) {
      const int client = id % 150 + 1;
      orders.push_back(OrderRow(id, "Kunde " + std::to_string(client), "Ort " + std::to_string(client % 17),
                                "Weg " + std::to_string(client), more));
    } else if (id % 4 == 1) {
      orders.push_back(OrderRow(id, "Neu " + std::to_string(id % 40), "Neustadt", "Gasse", more));
    } else {
      orders.push_back(OrderRow(id, "Einmal " + std::to_string(id), "Irgendwo", "Platz", more));
    }
  }
  const RunResult plain = RunWith(false, clients, orders);
  const std::uint64_t before = detail::ScanAheadRowsHandedOut();
  const RunResult ahead = RunWith(true, clients, orders);
  // The read-ahead read the orders here, or the comparison shows nothing.
  EXPECT_GT(detail::ScanAheadRowsHandedOut() - before, 600u);

  EXPECT_EQ(plain.orders.size(), 700u);
  EXPECT_GT(plain.faults, 0);
  EXPECT_EQ(ahead.exit, plain.exit);
  EXPECT_EQ(ahead.clients, plain.clients);
  EXPECT_EQ(ahead.orders, plain.orders);
  EXPECT_EQ(ahead.errors, plain.errors);
  EXPECT_EQ(ahead.log, plain.log);
  EXPECT_EQ(ahead.events, plain.events);
  EXPECT_EQ(ahead.faults, plain.faults);
  EXPECT_EQ(ahead.fault_ids, plain.fault_ids);
}

}  // namespace
}  // namespace dbimport::testing
