// libFuzzer target for the settings file: the input bytes parsed as a store; written back
// untouched they must give the same bytes; then the run's two edits (the old generation's key
// removed through the registry functions, the new database's path set), written and parsed again:
// that must succeed and show the same keys, in the same order, as the edited file in memory. A
// SettingsError from the first parse is the only other acceptable outcome; anything else (an abort
// below, a crash, a sanitizer report, a hang caught by -timeout) is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settings/registry_file.h"
#include "settings/registry_modify.h"
#include "settings/settings_store.h"

namespace {

using dbimport::RegistryFile;

constexpr std::string_view kPathKey = "Software\\VB and VBA Program Settings\\Kelbrun\\Datenbank";
constexpr std::string_view kPath = "C:\\App\\db\\einbau.dat";

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "fuzz_settings: %s\n", what);
  std::abort();
}

// A file without text (nothing, or a byte-order mark alone) is an empty store; written it gets
// the header of a new file, so it is the one input that does not come back as it was.
bool WithoutText(std::string_view bytes) { return bytes.empty() || bytes == "\xFF\xFE" || bytes == "\xEF\xBB\xBF"; }

// Every key below `path` in `a` is in `b`, except the subtree `skip` ("" skips nothing), and its
// subkeys come first in `b`, in the same order: keys added by an edit come after their siblings.
// With `exact`, `b` has no other subkeys.
void SameTree(const RegistryFile& a, const RegistryFile& b, const std::string& path, std::string_view skip,
              bool exact) {
  if (!b.HasKey(path)) Finding("a key was lost");
  auto kept = [&](const std::vector<std::string>& all) {
    std::vector<std::string> out;
    for (const std::string& name : all) {
      if (skip.empty() || !RegistryFile::NamesEqual(path.empty() ? name : path + "\\" + name, skip)) {
        out.push_back(name);
      }
    }
    return out;
  };
  const std::vector<std::string> names = kept(a.SubKeys(path));
  const std::vector<std::string> in_b = kept(b.SubKeys(path));
  if (in_b.size() < names.size() || !std::equal(names.begin(), names.end(), in_b.begin()) ||
      (exact && in_b.size() != names.size())) {
    Finding("the subkeys differ");
  }
  for (const std::string& name : names) SameTree(a, b, path.empty() ? name : path + "\\" + name, skip, exact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RegistryFile file;
  try {
    file = RegistryFile::Parse(bytes);
  } catch (const dbimport::SettingsError&) {
    return 0;
  }
  std::string written;
  try {
    written = file.Serialize();
    if (!WithoutText(bytes) && written != bytes) Finding("an untouched file is not written back byte for byte");
    const RegistryFile before = file;
    dbimport::RemoveLegacySettings(file);
    file.SetStringValue(kPathKey, "Verzeichnis", kPath);
    written = file.Serialize();
    // The removal may stop early (a name too long for the buffer): the old key's subtree is left
    // out of the comparison.
    SameTree(before, file, "", dbimport::kLegacySettingsKey, false);
  } catch (const dbimport::SettingsError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    Finding("the run's edits or their writing failed");
  }
  RegistryFile again;
  try {
    again = RegistryFile::Parse(written);
  } catch (const dbimport::SettingsError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    Finding("the edited file does not parse");
  }
  if (again.Serialize() != written) Finding("the edited file is not written back byte for byte");
  if (again.StringValue(kPathKey, "Verzeichnis") != std::string(kPath)) Finding("the path is not in the file");
  if (file.HasKey(dbimport::kLegacySettingsKey) != again.HasKey(dbimport::kLegacySettingsKey)) {
    Finding("the removal is not in the file");
  }
  SameTree(file, again, "", "", true);  // the keys in memory after the edits are those of the file
  return 0;
}
