// A Jet file read through libmdb, in this process. libmdb walks the pages (catalog, table
// definitions, usage maps, rows, long values); the values are decoded from the raw field bytes
// (jet_values.h), because libmdb's text forms round doubles, drop the seconds' fractions of dates
// and cannot tell a null from an empty text. libmdb trusts the file: the header is checked before
// (jet_header.h), and every offset it hands back is checked against the page before a byte is
// read. libmdb has no defence against a damaged file, so only the isolated reader's child process
// calls this (jet_isolated.h). The only file that includes mdbtools.h is jet_libmdb.cpp.
#pragma once

#include <memory>
#include <string>

#include "jet/jet_file.h"
#include "jet/jet_header.h"

namespace dbimport::jet {

// Opens the file, whose header `header` describes, and reads its catalog. Throws EngineError 3049
// when libmdb cannot read it.
std::unique_ptr<JetFile> OpenWithLibmdb(const std::string& path, const HeaderInfo& header);

}  // namespace dbimport::jet
