// The general registry routines, step by step as the old module ran them. Paths are UTF-8 here and
// handed to the ANSI registry functions in code page 1252, their results converted back.
#include "settings/reg_api.h"

#include "base/text.h"
#include "settings/registry_layer.h"

namespace dbimport::RegAPI {
namespace {

std::int32_t g_root_key = 0;

// Every enumeration gets a buffer of this many blanks and passes this size.
constexpr std::uint32_t kNameBufferSize = 255;

std::string TrimTrailingBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::int32_t RootKey() { return g_root_key; }

void SetRootKey(std::int32_t value) {
  if (value >= kHkeyClassesRoot && value <= kHkeyDynData) g_root_key = value;
}

void ResetRootKey() { g_root_key = 0; }

std::int16_t IsValidKey(const std::string& path1, const std::string& path2) {
  return !path1.empty() && !path2.empty() && g_root_key != 0 ? kTrue : kFalse;
}

std::int32_t OpenKey(const std::string& path, std::uint32_t access) {
  RegKey handle = 0;
  if (RegOpenKeyExA(g_root_key, AnsiText(path), 0, access, &handle) != kErrorSuccess) return 0;
  return handle;
}

std::string TrimKeyName(const std::string& name) {
  const std::size_t nul = name.find('\0');
  std::string trimmed = TrimTrailingBlanks(name);
  if (nul == std::string::npos) return trimmed;
  return trimmed.substr(0, nul);
}

std::int16_t DeleteKeyTree(const std::string& path) {
  if (IsValidKey(path, path) == kFalse) return kFalse;
  const std::int32_t handle = OpenKey(path, kKeyEnumerateSubKeys);
  if (handle == 0) return kFalse;
  while (true) {
    // Always index 0: each successful recursion removes the subkey just found, so the next one
    // moves up to index 0. A fresh buffer each time, so that a short name after a long one is
    // not followed by the rest of the long one.
    std::string buffer(kNameBufferSize, ' ');
    if (RegEnumKeyA(handle, 0, buffer.data(), kNameBufferSize) != kErrorSuccess) break;
    const std::string name = TrimKeyName(TrimTrailingBlanks(DecodeCp1252(buffer)));
    if (DeleteKeyTree(path + "\\" + name) == kFalse) break;
  }
  RegCloseKey(handle);
  return RegDeleteKeyA(g_root_key, AnsiText(path)) == kErrorSuccess ? kTrue : kFalse;
}

}  // namespace dbimport::RegAPI
