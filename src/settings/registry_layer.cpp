// The registry functions over a settings file held in memory: a handle table, and every call works
// on the hive as it is now. The texts they take and give are code page 1252 (ANSI) bytes.
#include "settings/registry_layer.h"

#include <cstring>
#include <map>
#include <optional>

#include "base/text.h"
#include "settings/registry_file.h"

namespace dbimport {
namespace {

// Each registry call turns its handle into a hive pointer, path and access mask through Resolve,
// queries or edits that RegistryFile, and returns its status through Traced. A handle records a
// path rather than a position in the hive, so deleting the key leaves the handle in the table
// until RegCloseKey. The bound hive, handle table and trace target are shared by all calls.
// Rebinding the hive affects later uses of the root key only, because handles already opened keep
// their own hive pointer.
struct OpenedKey {
  RegistryFile* hive;  // nullptr: an empty hive
  std::string path;    // from the root, UTF-8
  std::uint32_t access;
};

RegistryFile* g_current_user = nullptr;
std::map<RegKey, OpenedKey> g_handles;
RegKey g_next_handle = 0x100;
std::vector<std::string>* g_trace = nullptr;

// Contains the kKeyEnumerateSubKeys bit (0x0008), so root keys pass the access check in
// RegEnumKeyA without being opened.
constexpr std::uint32_t kAllAccess = 0xF003F;

std::optional<OpenedKey> Resolve(RegKey key) {
  // Root keys are negative and table handles start at 0x100, so this signed range test cannot
  // catch a table handle.
  if (key >= kHkeyClassesRoot && key <= kHkeyDynData) {
    return OpenedKey{key == kHkeyCurrentUser ? g_current_user : nullptr, "", kAllAccess};
  }
  const auto it = g_handles.find(key);
  if (it == g_handles.end()) return std::nullopt;
  return it->second;
}

// The path below `base` named by an ANSI `sub_key`, as UTF-8.
std::string Join(const std::string& base, const std::string& ansi_sub_key) {
  std::string sub = DecodeCp1252(ansi_sub_key);
  if (sub.empty()) return base;
  // Without this case a path below the root would start with a backslash; "Software" and "A\B"
  // give "Software\A\B".
  if (base.empty()) return sub;
  return base + "\\" + sub;
}

RegStatus Traced(RegStatus status, const std::string& what, const std::string& suffix = {}) {
  if (g_trace != nullptr) g_trace->push_back(what + " = " + std::to_string(status) + suffix);
  return status;
}

}  // namespace

std::string AnsiText(std::string_view utf8) { return EncodeCp1252(utf8, Cp1252Unassigned::kRoundTrip, '?').bytes; }

RegistryFile* SetCurrentUserHive(RegistryFile* hive) {
  RegistryFile* previous = g_current_user;
  g_current_user = hive;
  return previous;
}

RegStatus RegOpenKeyExA(RegKey key, const std::string& sub_key, std::uint32_t /*options*/, std::uint32_t access,
                        RegKey* result) {
  const auto base = Resolve(key);
  // The path is built even for a bad handle, so the trace still shows which subkey was asked for.
  const std::string path = base ? Join(base->path, sub_key) : DecodeCp1252(sub_key);
  const std::string what = "RegOpenKeyExA " + path;
  if (!base) return Traced(kErrorInvalidHandle, what);
  if (result == nullptr) return Traced(kErrorInvalidParameter, what);
  // An empty path is the root, which exists even when no hive is bound.
  const bool exists = path.empty() || (base->hive != nullptr && base->hive->HasKey(path));
  if (!exists) return Traced(kErrorFileNotFound, what);
  // Handles run 256, 260, 264 and so on, skipping any number still open.
  while (g_handles.count(g_next_handle) != 0 || g_next_handle <= 0) {
    g_next_handle = g_next_handle <= 0 ? 0x100 : g_next_handle + 4;
  }
  *result = g_next_handle;
  g_handles[g_next_handle] = OpenedKey{base->hive, path, access};
  g_next_handle += 4;
  return Traced(kErrorSuccess, what);
}

RegStatus RegEnumKeyA(RegKey key, std::uint32_t index, char* name, std::uint32_t name_size) {
  const auto opened = Resolve(key);
  const std::string what = "RegEnumKeyA " + (opened ? opened->path : "?") + " " + std::to_string(index);
  if (!opened) return Traced(kErrorInvalidHandle, what);
  if (name == nullptr) return Traced(kErrorInvalidParameter, what);
  if ((opened->access & kKeyEnumerateSubKeys) == 0) return Traced(kErrorAccessDenied, what);
  std::vector<std::string> names;
  if (opened->hive != nullptr) {
    // Tells a deleted key from one without subkeys, which would otherwise both end as
    // kErrorNoMoreItems.
    if (!opened->hive->HasKey(opened->path)) return Traced(kErrorKeyDeleted, what);
    names = opened->hive->SubKeys(opened->path);
  }
  // The list is fetched anew on each call, so deleting subkey 0 moves the former subkey 1 to index
  // 0.
  if (index >= names.size()) return Traced(kErrorNoMoreItems, what);
  // The buffer counts code page 1252 characters, one byte each.
  const std::string found = AnsiText(names[index]);
  // The NUL counts too: a four-character name needs a name_size of at least 5.
  if (found.size() + 1 > name_size) return Traced(kErrorMoreData, what);
  std::memcpy(name, found.c_str(), found.size() + 1);
  return Traced(kErrorSuccess, what, " " + names[index]);
}

RegStatus RegCloseKey(RegKey key) {
  if (key >= kHkeyClassesRoot && key <= kHkeyDynData) return Traced(kErrorSuccess, "RegCloseKey");
  const auto it = g_handles.find(key);
  if (it == g_handles.end()) return Traced(kErrorInvalidHandle, "RegCloseKey ?");
  // Built before the erase, which invalidates the iterator.
  const std::string what = "RegCloseKey " + it->second.path;
  g_handles.erase(it);
  return Traced(kErrorSuccess, what);
}

RegStatus RegDeleteKeyA(RegKey key, const std::string& sub_key) {
  const auto base = Resolve(key);
  const std::string path = base ? Join(base->path, sub_key) : DecodeCp1252(sub_key);
  const std::string what = "RegDeleteKeyA " + path;
  if (!base) return Traced(kErrorInvalidHandle, what);
  if (path.empty()) return Traced(kErrorAccessDenied, what);
  if (base->hive == nullptr || !base->hive->HasKey(path)) return Traced(kErrorFileNotFound, what);
  // As the NT registry refuses a key that still has subkeys.
  if (!base->hive->SubKeys(path).empty() || !base->hive->DeleteKey(path)) return Traced(kErrorAccessDenied, what);
  return Traced(kErrorSuccess, what);
}

std::size_t OpenRegistryHandleCount() { return g_handles.size(); }

void SetRegistryTrace(std::vector<std::string>* trace) { g_trace = trace; }

}  // namespace dbimport
