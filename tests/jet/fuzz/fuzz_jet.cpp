// libFuzzer target: the input bytes as a Jet file, opened and every table read. The only
// acceptable outcomes are success and EngineError; anything else (a crash, a sanitizer report,
// a hang caught by -timeout) is a finding.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "jet/jet_file.h"

namespace {

std::string InputPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/fuzz_jet." + std::to_string(getpid()) + ".mdb";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = InputPath();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  try {
    auto jet = dbimport::JetFile::Open(path);
    for (const auto& table : jet->Tables()) jet->ReadRows(table.name, [](std::vector<dbimport::Value>&) {});
  } catch (const dbimport::EngineError&) {
  }
  return 0;
}
