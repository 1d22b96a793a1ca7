// The error log: one line per value that the order import could not convert, appended to
// DBVerz + FehlerLog in the old system's ANSI code page (1252).
#pragma once

#include <cstdint>
#include <string>

#include "run/import_window.h"

namespace dbimport {

// Appends "Datensatz: <Wert> ,<EcD> : <ETxt>" CR LF to the log, opening and closing the file for
// the one line so that it is complete on disk when the call returns. Every failure is ignored.
void FehlerProtokoll(const ImportWindow& w, std::int32_t Wert, std::int32_t EcD, const std::string& ETxt);

// `utf8` in code page 1252; a character the code page lacks, and every byte of a malformed
// sequence, becomes "?" (so do the C1 controls U+0081, U+008D, U+008F, U+0090, U+009D, which
// the code page leaves unassigned).
std::string Utf8ToCp1252(const std::string& utf8);

}  // namespace dbimport
