// A stand-in used only while the conversion run is a placeholder in this tree (CMake adds this
// file then); the real one replaces it as soon as it is built.
#include <string>

#include "app/import_window.h"

namespace dbimport {

void DBErstellen(ImportWindow&) {}

}  // namespace dbimport
