// The start of a Jet or ACE file: the signature that tells such a file from others, and the RC4
// that obscures its database definition page (and, in an encoded database, every page), pure
// functions over bytes shared by the reader, the engine's look at a file's kind and the tests'
// writer of Jet files; and, for the reader, the checks of the definition page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbimport {

// The magic 00 01 00 00 and the format name with its NUL: "Standard Jet DB" (Jet 3 and 4) or
// "Standard ACE DB" (Access 2007 and later). The format's version follows at 0x14.
inline constexpr std::size_t kJetSignatureSize = 20;

enum class JetFormatName { kNone, kJet, kAce };

// The format name the first `n` bytes of a file carry; kNone when they are fewer than
// kJetSignatureSize or begin otherwise.
JetFormatName JetSignatureOf(const unsigned char* head, std::size_t n);

// Writes the signature of `name` (kJet or kAce) to head[0] .. head[kJetSignatureSize - 1].
void WriteJetSignature(unsigned char* head, JetFormatName name);

// The definition page is obscured with RC4 under this key from this offset on.
inline constexpr std::array<unsigned char, 4> kJetHeaderKey = {0xc7, 0xda, 0x39, 0x6b};
inline constexpr std::size_t kJetHeaderCryptStart = 0x18;

// RC4 under `key` over `n` bytes at `data`; applied twice, it gives the bytes back.
void JetRc4(const std::array<unsigned char, 4>& key, unsigned char* data, std::size_t n);

namespace jet {

// What the definition page says about the file.
struct HeaderInfo {
  int version = 0;  // 3, 4, or the ACE version 12 to 17 (read as Jet 4)
  std::size_t page_size = 0;
  int code_page = 1252;
  bool wide_text() const { return version != 3; }
};

// Checks the definition page (the first `available` bytes of the file) and the file's size, and
// the database password against `password`. Throws EngineError: 3343 not a Jet or ACE file or one
// encrypted by Office, 3049 cut short, 3031 a password that does not match.
HeaderInfo CheckHeader(const unsigned char* data, std::size_t available, std::uint64_t file_size,
                       const std::string& path, std::string_view password);

// Throws the error of a damaged file (3049) for `path`.
[[noreturn]] void Damaged(const std::string& path);

}  // namespace jet
}  // namespace dbimport
