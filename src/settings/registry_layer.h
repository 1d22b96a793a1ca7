// The four registry functions the legacy settings removal needs, as a small layer over a settings
// file in memory: HKEY_CURRENT_USER is the hive bound with SetCurrentUserHive, the other predefined
// root keys are empty hives. Results are the platform's status codes. Names are matched without
// regard to case; subkeys are enumerated in the order of their sections in the file. As the
// platform's ANSI variants, the functions take and give texts in code page 1252, so a name buffer
// counts code page 1252 characters; a character the code page lacks is given as "?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbimport {

class RegistryFile;

// A key handle: a predefined root key (negative as a signed 32-bit value) or one from RegOpenKeyExA.
using RegKey = std::int32_t;
// A status code as the platform's registry functions return it.
using RegStatus = std::int32_t;

// The seven predefined root keys, HKEY_CLASSES_ROOT to HKEY_DYN_DATA.
inline constexpr RegKey kHkeyClassesRoot = static_cast<RegKey>(0x80000000u);
inline constexpr RegKey kHkeyCurrentUser = static_cast<RegKey>(0x80000001u);
inline constexpr RegKey kHkeyLocalMachine = static_cast<RegKey>(0x80000002u);
inline constexpr RegKey kHkeyUsers = static_cast<RegKey>(0x80000003u);
inline constexpr RegKey kHkeyPerformanceData = static_cast<RegKey>(0x80000004u);
inline constexpr RegKey kHkeyCurrentConfig = static_cast<RegKey>(0x80000005u);
inline constexpr RegKey kHkeyDynData = static_cast<RegKey>(0x80000006u);

// Access right to enumerate subkeys (KEY_ENUMERATE_SUB_KEYS).
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;

inline constexpr RegStatus kErrorSuccess = 0;
inline constexpr RegStatus kErrorFileNotFound = 2;   // no such key
inline constexpr RegStatus kErrorAccessDenied = 5;   // a root key, a key with subkeys, a missing right
inline constexpr RegStatus kErrorInvalidHandle = 6;  // neither a root key nor an open handle
inline constexpr RegStatus kErrorInvalidParameter = 87;
inline constexpr RegStatus kErrorMoreData = 234;     // the name does not fit the buffer with its NUL
inline constexpr RegStatus kErrorNoMoreItems = 259;  // no subkey at that index
inline constexpr RegStatus kErrorKeyDeleted = 1018;  // the key of an open handle was deleted

// UTF-8 text as the ANSI functions take it, in code page 1252: a character the code page lacks, and
// a byte that is not UTF-8, becomes "?". (The way back is DecodeCp1252 of base/text.h.)
std::string AnsiText(std::string_view utf8);

// Makes `hive` the HKEY_CURRENT_USER hive (nullptr: an empty hive, the state at start-up) and
// returns the hive bound before. The hive must outlive the binding and the handles opened on it;
// deletions change it in memory, writing it back is the caller's.
RegistryFile* SetCurrentUserHive(RegistryFile* hive);

// Opens `sub_key` (key names separated by "\"; "" is `key` itself) below `key`. `options` is not
// used. On success stores a new handle in *result and returns 0; 2 when the key does not exist,
// 6 for an invalid `key`.
RegStatus RegOpenKeyExA(RegKey key, const std::string& sub_key, std::uint32_t options, std::uint32_t access,
                        RegKey* result);

// Writes the name of subkey number `index` of `key` with a terminating NUL into `name`, which holds
// `name_size` bytes. Returns 0; 259 when there is no subkey at `index`; 234 when the name and its
// NUL do not fit (the buffer is left as it was); 5 when the handle lacks kKeyEnumerateSubKeys.
RegStatus RegEnumKeyA(RegKey key, std::uint32_t index, char* name, std::uint32_t name_size);

// Closes a handle from RegOpenKeyExA (closing a root key does nothing). 6 for an unknown handle.
RegStatus RegCloseKey(RegKey key);

// Deletes `sub_key` below `key` with its values; "" deletes the key of the handle itself. Returns
// 0; 2 when it does not exist; 5 for a root key or a key that still has subkeys.
RegStatus RegDeleteKeyA(RegKey key, const std::string& sub_key);

// The number of handles opened and not yet closed.
std::size_t OpenRegistryHandleCount();

// Records every call of the four functions with its result into `trace` (nullptr: stop), one entry
// each, with the key path from its root in UTF-8: "RegOpenKeyExA Software\A = 0",
// "RegEnumKeyA Software\A 0 = 0 Name" (the name only with result 0), "RegCloseKey Software\A = 0",
// "RegDeleteKeyA Software\A\B = 5".
void SetRegistryTrace(std::vector<std::string>* trace);

}  // namespace dbimport
