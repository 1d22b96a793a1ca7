// The Jet reader that the engine uses: libmdb runs in a child process of its own for each open
// file, so that a damaged file can crash, loop or exhaust only that child.
#pragma once

#include <memory>
#include <string>

#include "jet/jet_file.h"
#include "jet/jet_header.h"

namespace dbimport::jet {

// Starts the child for the file that `header` describes and reads the catalog it sends.
// Throws EngineError 3049 for a damaged file, 3051 when no child can be started.
std::unique_ptr<JetFile> OpenIsolated(const std::string& path, const HeaderInfo& header);

}  // namespace dbimport::jet
