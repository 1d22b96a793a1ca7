// The new database's schema: its five tables with every field in order, one primary unique index
// per table, the relation between clients and orders, and the progress steps shown while the two
// large tables are defined. Defining a table or the relation is a fixed sequence of single steps,
// each run through the conversion run's step runner, so that a failing operation is reported on
// its own and the definition goes on with the next operation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/import_window.h"
#include "run/step_runner.h"

namespace dbimport {

struct FieldDefinition {
  std::string name;
  int type = 0;                      // FieldType
  int size = 0;                      // Text fields only
  int attributes = 0;                // set only when not 0
  std::optional<int> percent_after;  // progress step after the field and its property
};

struct TableDefinition {
  std::string name;
  std::vector<FieldDefinition> fields;         // in the table's field order
  std::string index_field;                     // the primary unique index, named like its field
  std::string step_text;                       // text of this table's progress steps
  std::optional<int> percent_before;           // before CreateTableDef
  std::optional<int> percent_fields_appended;  // after the fields went into the table definition
  std::optional<int> percent_index_created;    // after CreateIndex, Primary and Unique
  std::optional<int> percent_index_appended;   // after the table and its index are in the file
};

inline constexpr const char* kRelationName = "T_AuftraggeberT_Gesamt";

// The five tables, in the order the run creates them.
const TableDefinition& ClientTable();      // T_Auftraggeber
const TableDefinition& OrderTable();       // T_Gesamt
const TableDefinition& TimeTable();        // T_Uhrzeit
const TableDefinition& VersionTable();     // T_Version
const TableDefinition& SuggestionTable();  // T_Raruvo

// Defines `table` in ZielDB: CreateTableDef into TabDef, each field into Felder at its position
// with its size or attributes, the fields appended in order, the table appended, then its index
// into Idx. Each operation and each progress step is one step of `run`.
void DefineTable(ImportWindow& w, StepRunner& run, const TableDefinition& table);

// Defines the relation "T_AuftraggeberT_Gesamt" in ZielDB through Beziehung and Feld, with the
// progress step "Generiere Neue Gesamttabelle" 94 right after CreateRelation.
void DefineRelation(ImportWindow& w, StepRunner& run);

}  // namespace dbimport
