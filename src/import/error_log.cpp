#include "import/error_log.h"

#include <cstdio>

#include "base/text.h"

namespace dbimport {

std::string Utf8ToCp1252(const std::string& utf8) {
  return EncodeCp1252(utf8, Cp1252Unassigned::kUnmappable, '?').bytes;
}

void FehlerProtokoll(const ImportWindow& w, std::int32_t Wert, std::int32_t EcD, const std::string& ETxt) {
  const std::string line =
      "Datensatz: " + std::to_string(Wert) + " ," + std::to_string(EcD) + " : " + Utf8ToCp1252(ETxt) + "\r\n";
  const std::string path = w.ctx.DBVerz + w.ctx.FehlerLog;
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return;  // the line is lost without a message, as the log's contract says
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

}  // namespace dbimport
