// General registry routines of the legacy settings removal: a module-level root key that every
// key path is relative to, and the recursive deletion of a key with everything below it. They run
// over the registry layer (registry_layer.h) and have no error trap: every failure is a result.
// Booleans are the program's: -1 for true, 0 for false (kTrue, kFalse).
#pragma once

#include <cstdint>
#include <string>

namespace dbimport::RegAPI {

inline constexpr std::int16_t kTrue = -1;
inline constexpr std::int16_t kFalse = 0;

// The root key that key paths are relative to; 0 (no root key) until SetRootKey sets one.
std::int32_t RootKey();

// Sets the root key when `value` is one of the seven predefined root keys (0x80000000 to
// 0x80000006 as signed 32-bit values); leaves it unchanged, without an error, for any other value.
void SetRootKey(std::int32_t value);

// Back to the state at start-up (no root key), for tests.
void ResetRootKey();

// kTrue when both paths are non-empty and a root key is set.
std::int16_t IsValidKey(const std::string& path1, const std::string& path2);

// Opens `path` below the root key with the access mask `access`: the handle, or 0 on failure.
std::int32_t OpenKey(const std::string& path, std::uint32_t access);

// An enumerated name cut at its first NUL, after the trailing blanks are removed.
std::string TrimKeyName(const std::string& name);

// Deletes `path` below the root key after its subkeys, depth first. kTrue when the key itself was
// deleted; kFalse for an empty path, no root key, a key that cannot be opened for enumeration
// (nothing is deleted then), and a key whose deletion fails (a subkey that could not be removed
// stops the enumeration; the key is then still closed and its own deletion still tried).
std::int16_t DeleteKeyTree(const std::string& path);

}  // namespace dbimport::RegAPI
