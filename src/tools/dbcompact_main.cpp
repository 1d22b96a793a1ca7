// dbcompact SOURCE DEST: the engine's CompactDatabase from the shell, so that an old database (a
// Jet file or an engine database) can be read with SQLite tools. Exit 0 on success; otherwise the
// error number and description on standard error and exit 1; 64 for a wrong command line.
#include <cstdio>
#include <exception>

#include "engine/engine.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dbcompact SOURCE DEST\n");
    return 64;
  }
  try {
    dbimport::DBEngine::Instance().CompactDatabase(argv[1], argv[2]);
  } catch (const dbimport::EngineError& e) {
    std::fprintf(stderr, "%d: %s\n", e.number(), e.description().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%d: %s\n", static_cast<int>(dbimport::kErrInternal), e.what());
    return 1;
  }
  return 0;
}
