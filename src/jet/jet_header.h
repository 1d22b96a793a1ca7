// The start of a Jet or ACE file: the signature that tells such a file from others, and the RC4
// that obscures its database definition page (and, in an encoded database, every page). Pure
// functions over bytes, shared by the reader, the engine's look at a file's kind and the tests'
// writer of Jet files.
#pragma once

#include <array>
#include <cstddef>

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

}  // namespace dbimport
