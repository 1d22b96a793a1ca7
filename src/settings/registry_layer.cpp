// The registry functions over the settings store: a handle table and one store read (or one
// locked read-modify-write) per call, so that every call sees the file as it is now.
#include "settings/registry_layer.h"

#include <cstring>
#include <map>
#include <optional>

#include "settings/registry_file.h"
#include "settings/settings_store.h"

namespace dbimport {
namespace {

struct OpenedKey {
  SettingsStore* store;  // nullptr: an empty hive
  std::string path;      // from the root
  std::uint32_t access;
};

SettingsStore* g_current_user = nullptr;
std::map<RegKey, OpenedKey> g_handles;
RegKey g_next_handle = 0x100;
std::vector<std::string>* g_trace = nullptr;

constexpr std::uint32_t kAllAccess = 0xF003F;

std::optional<OpenedKey> Resolve(RegKey key) {
  if (key >= kHkeyClassesRoot && key <= kHkeyDynData) {
    return OpenedKey{key == kHkeyCurrentUser ? g_current_user : nullptr, "", kAllAccess};
  }
  const auto it = g_handles.find(key);
  if (it == g_handles.end()) return std::nullopt;
  return it->second;
}

std::string Join(const std::string& base, const std::string& sub) {
  if (sub.empty()) return base;
  if (base.empty()) return sub;
  return base + "\\" + sub;
}

// A malformed file (the error names a line) is a damaged hive; anything else an I/O failure.
RegStatus StoreStatus(const SettingsError& e) { return e.line() > 0 ? kErrorBadDb : kErrorRegistryIoFailed; }

RegStatus Traced(RegStatus status, const std::string& what, const std::string& suffix = {}) {
  if (g_trace != nullptr) g_trace->push_back(what + " = " + std::to_string(status) + suffix);
  return status;
}

}  // namespace

SettingsStore* SetCurrentUserStore(SettingsStore* store) {
  SettingsStore* previous = g_current_user;
  g_current_user = store;
  return previous;
}

RegStatus RegOpenKeyExA(RegKey key, const std::string& sub_key, std::uint32_t /*options*/,
                        std::uint32_t access, RegKey* result) {
  const auto base = Resolve(key);
  const std::string path = base ? Join(base->path, sub_key) : sub_key;
  const std::string what = "RegOpenKeyExA " + path;
  if (!base) return Traced(kErrorInvalidHandle, what);
  if (result == nullptr) return Traced(kErrorInvalidParameter, what);
  bool exists = path.empty();
  if (!exists && base->store != nullptr) {
    try {
      exists = base->store->Read().HasKey(path);
    } catch (const SettingsError& e) {
      return Traced(StoreStatus(e), what);
    } catch (const std::exception&) {
      return Traced(kErrorRegistryIoFailed, what);
    }
  }
  if (!exists) return Traced(kErrorFileNotFound, what);
  while (g_handles.count(g_next_handle) != 0 || g_next_handle <= 0) {
    g_next_handle = g_next_handle <= 0 ? 0x100 : g_next_handle + 4;
  }
  *result = g_next_handle;
  g_handles[g_next_handle] = OpenedKey{base->store, path, access};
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
  if (opened->store != nullptr) {
    try {
      const RegistryFile file = opened->store->Read();
      if (!file.HasKey(opened->path)) return Traced(kErrorKeyDeleted, what);
      names = file.SubKeys(opened->path);
    } catch (const SettingsError& e) {
      return Traced(StoreStatus(e), what);
    } catch (const std::exception&) {
      return Traced(kErrorRegistryIoFailed, what);
    }
  }
  if (index >= names.size()) return Traced(kErrorNoMoreItems, what);
  const std::string& found = names[index];
  if (found.size() + 1 > name_size) return Traced(kErrorMoreData, what);
  std::memcpy(name, found.c_str(), found.size() + 1);
  return Traced(kErrorSuccess, what, " " + found);
}

RegStatus RegCloseKey(RegKey key) {
  if (key >= kHkeyClassesRoot && key <= kHkeyDynData) return Traced(kErrorSuccess, "RegCloseKey");
  const auto it = g_handles.find(key);
  if (it == g_handles.end()) return Traced(kErrorInvalidHandle, "RegCloseKey ?");
  const std::string what = "RegCloseKey " + it->second.path;
  g_handles.erase(it);
  return Traced(kErrorSuccess, what);
}

RegStatus RegDeleteKeyA(RegKey key, const std::string& sub_key) {
  const auto base = Resolve(key);
  const std::string path = base ? Join(base->path, sub_key) : sub_key;
  const std::string what = "RegDeleteKeyA " + path;
  if (!base) return Traced(kErrorInvalidHandle, what);
  if (path.empty()) return Traced(kErrorAccessDenied, what);
  if (base->store == nullptr) return Traced(kErrorFileNotFound, what);
  RegStatus status = kErrorSuccess;
  try {
    base->store->Modify([&](RegistryFile& file) {
      if (!file.HasKey(path)) {
        status = kErrorFileNotFound;
      } else if (!file.SubKeys(path).empty()) {
        status = kErrorAccessDenied;  // as the NT registry refuses a key that still has subkeys
      } else {
        status = file.DeleteKey(path) ? kErrorSuccess : kErrorAccessDenied;
      }
      return status == kErrorSuccess;
    });
  } catch (const SettingsError& e) {
    status = StoreStatus(e);
  } catch (const std::exception&) {
    status = kErrorRegistryIoFailed;
  }
  return Traced(status, what);
}

std::size_t OpenRegistryHandleCount() { return g_handles.size(); }

void SetRegistryTrace(std::vector<std::string>* trace) { g_trace = trace; }

}  // namespace dbimport
