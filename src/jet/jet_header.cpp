#include "jet/jet_header.h"

#include <cstring>
#include <utility>

namespace dbimport {
namespace {

constexpr unsigned char kMagic[4] = {0x00, 0x01, 0x00, 0x00};
constexpr char kJetName[16] = "Standard Jet DB";  // with the NUL the file holds
constexpr char kAceName[16] = "Standard ACE DB";

}  // namespace

JetFormatName JetSignatureOf(const unsigned char* head, std::size_t n) {
  if (n < kJetSignatureSize || std::memcmp(head, kMagic, sizeof kMagic) != 0) return JetFormatName::kNone;
  if (std::memcmp(head + 4, kJetName, sizeof kJetName) == 0) return JetFormatName::kJet;
  if (std::memcmp(head + 4, kAceName, sizeof kAceName) == 0) return JetFormatName::kAce;
  return JetFormatName::kNone;
}

void WriteJetSignature(unsigned char* head, JetFormatName name) {
  std::memcpy(head, kMagic, sizeof kMagic);
  std::memcpy(head + 4, name == JetFormatName::kAce ? kAceName : kJetName, sizeof kJetName);
}

void JetRc4(const std::array<unsigned char, 4>& key, unsigned char* data, std::size_t n) {
  std::array<unsigned char, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % key.size()]) & 0xff;
    std::swap(s[i], s[j]);
  }
  for (std::size_t k = 0, i = 0, j = 0; k < n; ++k) {
    i = (i + 1) & 0xff;
    j = (j + s[i]) & 0xff;
    std::swap(s[i], s[j]);
    data[k] ^= s[(s[i] + s[j]) & 0xff];
  }
}

}  // namespace dbimport
