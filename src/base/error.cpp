#include "base/error.h"

#include <unordered_map>

namespace dbimport {

namespace {

// Fixed German descriptions, as the old engine and its runtime worded them.
const std::unordered_map<int, std::string_view>& Descriptions() {
  static const std::unordered_map<int, std::string_view> table = {
      {kErrInvalidProcedureCall, "Unzulässiger Prozeduraufruf oder ungültiges Argument"},
      {kErrOverflow, "Überlauf"},
      {kErrDivisionByZero, "Division durch Null"},
      {kErrTypeMismatch, "Typen unverträglich"},
      {kErrInternal, "Interner Fehler"},
      {kErrFileNotFoundRuntime, "Datei nicht gefunden"},
      {kErrPermissionDenied, "Zugriff verweigert"},
      {kErrPathFileAccess, "Fehler beim Zugriff auf Pfad/Datei"},
      {kErrPathNotFound, "Pfad nicht gefunden"},
      {kErrObjectNotSet, "Objektvariable oder With-Blockvariable nicht festgelegt"},
      {kErrInvalidUseOfNull, "Unzulässige Verwendung von Null"},
      {kErrReservedName, "Reservierter Fehler (|); es gibt keine Meldung für diesen Fehler."},
      {kErrInvalidArgument, "Ungültiges Argument."},
      {kErrDatabaseLockedExclusive, "Datenbank '|' ist exklusiv gesperrt."},
      {kErrTableExists, "Tabelle '|' ist bereits vorhanden."},
      {kErrObjectNotFound, "Das Datenbankmodul konnte das Objekt '|' nicht finden."},
      {kErrObjectExists, "Objekt '|' ist bereits vorhanden."},
      {kErrUpdateWithoutAddNew, "Update oder CancelUpdate ohne AddNew oder Edit."},
      {kErrNoCurrentRecord, "Kein aktueller Datensatz."},
      {kErrDuplicateKey,
       "Die von Ihnen vorgenommenen Änderungen an der Tabelle konnten nicht vorgenommen werden, da "
       "der Index, Primärschlüssel oder die Beziehung mehrfach vorkommende Werte enthalten würde."},
      {kErrFileNotFound, "Datei '|' nicht gefunden."},
      {kErrNotValidPassword, "Kein gültiges Kennwort."},
      {kErrReadOnly, "Aktualisieren nicht möglich. Datenbank oder Objekt ist schreibgeschützt."},
      {kErrInvalidPath, "'|' ist kein zulässiger Pfad."},
      {kErrFileInUse, "Datei '|' konnte nicht verwendet werden; Datei wird bereits verwendet."},
      {kErrCannotOpen,
       "Datenbank '|' kann nicht geöffnet werden. Sie ist möglicherweise keine Datenbank, die von "
       "Ihrer Anwendung erkannt wird, oder die Datei ist beschädigt."},
      {kErrCannotOpenFile, "Das Datenbankmodul kann die Datei '|' nicht öffnen."},
      {kErrTableNotFound, "Das Datenbankmodul kann die Eingabetabelle oder -abfrage '|' nicht finden."},
      {kErrTooFewFields, "Die Tabelle '|' hat keine Felder."},
      {kErrInvalidBookmark, "Keine gültige Textmarke."},
      {kErrFieldTooSmall, "Das Feld ist zu klein für die Datenmenge, die Sie hinzufügen wollten."},
      {kErrFieldNotUpdatable, "Feld kann nicht aktualisiert werden."},
      {kErrFieldDefinedTwice, "Feld '|' ist mehrfach definiert."},
      {kErrRelatedRecordRequired,
       "Sie können keinen Datensatz hinzufügen oder ändern, da ein Datensatz in der Tabelle '|' "
       "mit diesem Datensatz in Beziehung stehen muss."},
      {kErrDatabaseExists, "Datenbank ist bereits vorhanden."},
      {kErrInvalidOperation, "Ungültige Operation."},
      {kErrItemNotFound, "Element in dieser Auflistung nicht gefunden."},
      {kErrIndexExists, "Index ist bereits vorhanden."},
      {kErrZeroLengthText, "Feld '|' kann keine Zeichenfolge der Länge Null sein."},
      {kErrUnrecognizedFormat, "Nicht erkanntes Datenbankformat '|'."},
      {kErrOpenedExclusively,
       "Sie haben versucht, eine Datenbank zu öffnen, die bereits von einem anderen Benutzer "
       "exklusiv geöffnet ist, oder Sie haben keine Berechtigung, sie zu öffnen."},
      {kErrObjectInvalid, "Objekt ungültig oder nicht mehr festgelegt."},
      {kErrConversion, "Datentypen-Konvertierungsfehler."},
      {kErrOutOfMemory, "Nicht genügend Speicher"},
      {kErrDiskFull, "Nicht genügend Speicherplatz auf dem Datenträger."},
      {kErrDiskIo, "Fehler auf Datenträger oder Netzwerk beim Zugriff auf '|'."},
      {kErrNullInIndex, "Index oder Primärschlüssel kann keinen Nullwert enthalten."},
      {kErrInvalidName, "'|' ist kein zulässiger Name."},
      {kErrRecordLocked, "Aktualisieren nicht möglich; momentan gesperrt."},
      {kErrIndexWithoutFields, "Kein Feld definiert - Index kann nicht angefügt werden."},
      {kErrInvalidFieldType, "Ungültiger Felddatentyp für Feld '|'."},
      {kErrPrimaryKeyExists, "Primärschlüssel ist bereits vorhanden."},
      {kErrRelationWithoutFields, "Beziehung ohne definierte Felder kann nicht angefügt werden."},
      {kErrNoUniqueIndex, "Kein eindeutiger Index für das referenzierte Feld der Primärtabelle '|' gefunden."},
  };
  return table;
}

}  // namespace

std::string ErrorDescription(int number, std::string_view detail) {
  const auto& table = Descriptions();
  const auto it = table.find(number);
  const std::string_view text = it == table.end() ? "Anwendungs- oder objektdefinierter Fehler" : it->second;
  const std::size_t bar = text.find('|');
  if (bar == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + detail.size());
  out.append(text.substr(0, bar)).append(detail).append(text.substr(bar + 1));
  return out;
}

EngineError::EngineError(int number, std::string_view detail)
    : EngineError(number, ErrorDescription(number, detail), true) {}

EngineError::EngineError(int number, std::string description, bool)
    : std::runtime_error(description), number_(number), description_(std::move(description)) {}

}  // namespace dbimport
