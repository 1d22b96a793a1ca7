// Sample tables for the Jet tests, written to SQLite and turned into Jet files with jetwrite.
#pragma once

#include <string>
#include <vector>

#include "base/value.h"
#include "test_util.h"

namespace dbimport::jettest {

struct SampleColumn {
  std::string name;
  std::string declared;  // SQLite declared type, which jetwrite maps
  int type;              // the engine type the reader gives
};

struct Sample {
  std::string name;
  std::vector<SampleColumn> columns;
  std::vector<std::vector<Value>> rows;
};

// T_Auftraggeber (3000 clients) and T_Gesamt (orders): umlauts, nulls and empty texts, memos up to
// 20 000 characters, dates with times, every type jetwrite knows, names like "Innen/Aussen".
// Jet 3 keeps Windows-1252 text, so its samples stay within that; Jet 4 ones go beyond it.
std::vector<Sample> StandardSamples(int version);

// Writes `samples` to a SQLite file in `dir`, runs jetwrite on it and returns the Jet file's path
// (aborts the test when jetwrite fails). `version` 3, 4, or 14 for an ACE file (Access 2010);
// `options` go to jetwrite as they are ("--password=...", "--key=...").
std::string WriteJet(const TempDir& dir, int version, const std::vector<Sample>& samples,
                     const std::string& name = "sample.mdb", const std::vector<std::string>& options = {});

}  // namespace dbimport::jettest
