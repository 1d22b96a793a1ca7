/*
 * Describes five tables as data and creates them, with one relation, in the target database. Each
 * table's definition is filled once, and DefineTable turns it into steps, leaving out those whose
 * percentage is empty or whose attributes are 0. The objects under construction pass from step to
 * step through the run context, so the order of the steps matters. ZielDB has to be open first,
 * and both related tables come before DefineRelation.
 */
#include "convert/target_schema.h"

#include <cstddef>

#include "run/progress.h"

namespace dbimport {
namespace {

// The target numbers this key itself, so TransferClients copies no A_ID. Size stays 0 because
// DefineTable sets it for text fields only.
FieldDefinition LongKey(const char* name, int percent) { return {name, kTypeLong, 0, kAutoIncrField, percent}; }
FieldDefinition Text(const char* name, int size, std::optional<int> percent) {
  return {name, kTypeText, size, 0, percent};
}
FieldDefinition YesNo(const char* name, int percent) { return {name, kTypeBoolean, 0, kFixedField, percent}; }
FieldDefinition Plain(const char* name, int type, std::optional<int> percent) { return {name, type, 0, 0, percent}; }

TableDefinition MakeClientTable() {
  TableDefinition t;
  t.name = "T_Auftraggeber";
  t.step_text = "Generiere T_Auftraggeber";
  t.fields = {LongKey("A_ID", 10),       Text("A_Name", 50, 20),      Text("A_Wohnort", 50, 30),
              Text("A_Strasse", 50, 40), Text("A_Hausnummer", 7, 50), Text("A_Telefon", 50, 60),
              YesNo("A_Privat", 70)};
  t.index_field = "A_ID";
  t.percent_before = 0;
  // percent_index_created stays empty here, so the display goes from 90 straight to 100.
  t.percent_fields_appended = 90;
  t.percent_index_appended = 100;
  return t;
}

TableDefinition MakeOrderTable() {
  TableDefinition t;
  t.name = "T_Gesamt";
  t.step_text = "Generiere Neue Gesamttabelle";
  // One step after each of the first 20 fields: four times the field's position.
  t.fields = {LongKey("G_ID", 4),
              Text("M_Name", 50, 8),
              Text("M_Wohnort", 50, 12),
              Text("M_Strasse", 50, 16),
              Text("M_Hausnummer", 7, 20),
              Text("M_Telefon", 50, 24),
              Plain("Innen/Aussen", kTypeByte, 28),
              Text("Raruvovorschlag", 50, 32),
              Plain("Bemerkung", kTypeMemo, 36),
              Plain("AustauschAm", kTypeDate, 40),
              Text("AustauschAb", 50, 44),
              Plain("Schutz", kTypeByte, 48),
              Text("AuftragVom", 50, 52),
              YesNo("Telefonisch", 56),
              Text("MessenAm", 50, 60),
              YesNo("LeerWohnung", 64),
              Text("L_Schlüssel", 50, 68),
              Text("L_Wohnung", 50, 72),
              Text("L_Tel", 50, 76),
              YesNo("M_Privat", 80),
              Plain("A_ID", kTypeLong, std::nullopt)};
  t.index_field = "G_ID";
  t.percent_before = 0;
  // The 20th field ends at 80, and A_ID, a plain Long holding a client's key, shows no step. After
  // 86 and 90, DefineRelation goes on with 94.
  t.percent_fields_appended = 86;
  t.percent_index_created = 90;
  return t;
}

// With no percentages set, DefineTable shows no progress for these tables. The single field is
// also the primary unique index, so a value can occur only once.
TableDefinition MakeLookupTable(const char* table, const char* field, int size) {
  TableDefinition t;
  t.name = table;
  t.fields = {Text(field, size, std::nullopt)};
  t.index_field = field;
  return t;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference.
const TableDefinition& ClientTable() {
  static const TableDefinition t = MakeClientTable();
  return t;
}
const TableDefinition& OrderTable() {
  static const TableDefinition t = MakeOrderTable();
  return t;
}
const TableDefinition& TimeTable() {
  static const TableDefinition t = MakeLookupTable("T_Uhrzeit", "Uhrzeit", 20);
  return t;
}
const TableDefinition& VersionTable() {
  static const TableDefinition t = MakeLookupTable("T_Version", "Version", 10);
  return t;
}
const TableDefinition& SuggestionTable() {
  static const TableDefinition t = MakeLookupTable("T_Raruvo", "Raruvovorschlag", 50);
  return t;
}

// Objects are stored in the run context only when the operation that makes them succeeds, so a
// failed step leaves the previous reference (Nothing, or an object of a closed database) and the
// steps depending on it fail in turn, each with its own report.
void DefineTable(ImportWindow& w, StepRunner& run, const TableDefinition& table) {
  RunContext& c = w.ctx;
  // An empty percentage adds no step, while 0 is a value and is shown.
  auto progress = [&](const std::optional<int>& percent) {
    if (percent) run.Run([&] { StatusAnzeigen(w, table.step_text, *percent); });
  };

  progress(table.percent_before);
  run.Run([&] {
    TableDef t = c.ZielDB.CreateTableDef(table.name);
    c.TabDef = t;
  });
  // Slot k of Felder belongs to field k, and the append loop below relies on it. T_Gesamt uses
  // slots 0 to 20.
  for (std::size_t k = 0; k < table.fields.size(); ++k) {
    const FieldDefinition& f = table.fields[k];
    run.Run([&] {
      Field created = c.TabDef.CreateField(f.name, f.type);
      c.Felder.at(k) = created;
    });
    if (f.type == kTypeText) run.Run([&] { c.Felder.at(k).SetSize(f.size); });
    if (f.attributes != 0) run.Run([&] { c.Felder.at(k).SetAttributes(f.attributes); });
    progress(f.percent_after);
  }
  // A separate loop, so the size and attribute steps of all fields come before the first append.
  for (std::size_t k = 0; k < table.fields.size(); ++k) {
    run.Run([&] { c.TabDef.Fields().Append(c.Felder.at(k)); });
  }
  progress(table.percent_fields_appended);

  // The table enters the database without its index, which is then built and appended through the
  // same TabDef.
  run.Run([&] { c.ZielDB.TableDefs().Append(c.TabDef); });
  run.Run([&] {
    Index idx = c.TabDef.CreateIndex(table.index_field);
    c.Idx = idx;
  });
  run.Run([&] { c.Idx.SetPrimary(true); });
  run.Run([&] { c.Idx.SetUnique(true); });
  progress(table.percent_index_created);
  // The index field is a temporary: a failed CreateField leaves it Nothing, so the append fails too.
  Field index_field;
  run.Run([&] { index_field = c.Idx.CreateField(table.index_field); });
  run.Run([&] { c.Idx.Fields().Append(index_field); });
  run.Run([&] { c.TabDef.Indexes().Append(c.Idx); });
  progress(table.percent_index_appended);
}

void DefineRelation(ImportWindow& w, StepRunner& run) {
  RunContext& c = w.ctx;
  run.Run([&] {
    Relation r = c.ZielDB.CreateRelation(kRelationName);
    c.Beziehung = r;
  });
  run.Run([&] { StatusAnzeigen(w, "Generiere Neue Gesamttabelle", 94); });
  // T_Auftraggeber is the side with the key; A_ID in T_Gesamt refers to A_ID there.
  run.Run([&] { c.Beziehung.SetTable("T_Auftraggeber"); });
  run.Run([&] { c.Beziehung.SetForeignTable("T_Gesamt"); });
  run.Run([&] {
    Field f = c.Beziehung.CreateField("A_ID");
    c.Feld = f;
  });
  run.Run([&] { c.Feld.SetForeignName("A_ID"); });
  run.Run([&] { c.Beziehung.Fields().Append(c.Feld); });
  // Comes last, once the tables and the field pair are set on the relation.
  run.Run([&] { c.ZielDB.Relations().Append(c.Beziehung); });
}

}  // namespace dbimport
