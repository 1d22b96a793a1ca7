#include "jet/jet_header.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "jet/jet_values.h"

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

namespace jet {

void Damaged(const std::string& path) { throw EngineError(kErrCannotOpen, path); }

namespace {

// Access 2007 and later encrypt the whole file (Office's AES-based forms) when it has a password;
// this reader has no such decryption.
[[noreturn]] void Encrypted(const std::string& path) {
  throw EngineError(kErrUnrecognizedFormat,
                    "Die Datenbank '" + path +
                        "' ist verschlüsselt (Verschlüsselung von Access 2007 und später) und kann "
                        "nicht gelesen werden.",
                    true);
}

// The password as the header keeps it: UTF-16LE from Jet 4 on; in Jet 3 the file's code page.
// A password with characters the code page lacks gets 21 bytes, which match no stored one.
std::string EncodePassword(std::string_view password, bool wide, int code_page) {
  if (wide) return EncodeUtf16Le(password);
  std::string no_match(21, '\0');
  if (code_page == 1252) {
    Cp1252Encoded e = EncodeCp1252(password, Cp1252Unassigned::kUnmappable, std::nullopt);
    if (e.stopped_at == std::string_view::npos) return std::move(e.bytes);
    return no_match;
  }
  const std::string name = "CP" + std::to_string(code_page);
  iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  if (IconvFailed(cd)) return no_match;
  std::string out(password.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(password.data());
  std::size_t in_left = password.size();
  char* dst = out.data();
  std::size_t out_left = out.size();
  const bool ok = iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<std::size_t>(-1) && in_left == 0;
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return ok ? out : no_match;
}

}  // namespace

// Checks the definition page and the file size; throws the error the caller reports.
HeaderInfo CheckHeader(const unsigned char* data, std::size_t available, std::uint64_t file_size,
                       const std::string& path, std::string_view password) {
  const JetFormatName format_name = JetSignatureOf(data, std::min<std::uint64_t>(available, file_size));
  if (format_name == JetFormatName::kNone) throw EngineError(kErrUnrecognizedFormat, path);
  HeaderInfo info;
  const std::uint32_t raw_version = Get32(data + 0x14);
  if (raw_version == 0) {
    info.version = 3;
    info.page_size = 2048;
  } else if (raw_version == 1) {
    info.version = 4;
    info.page_size = 4096;
  } else if (data[0x14] >= 2 && data[0x14] <= 6 && format_name == JetFormatName::kAce) {
    // Access 2007 (ACE 12), 2010 (14), 2013 (15), 2016 (16), 2019 (17): Jet 4's pages. The
    // version is one byte here; Access writes other flags after it.
    static constexpr int kAce[] = {12, 14, 15, 16, 17};
    info.version = kAce[data[0x14] - 2];
    info.page_size = 4096;
  } else {
    throw EngineError(kErrUnrecognizedFormat, path);
  }
  // The definition page and the first usage map must be whole; a file that ends inside a page
  // has been cut short.
  if (file_size < 2 * info.page_size || available < info.page_size || file_size % info.page_size != 0) Damaged(path);

  std::array<unsigned char, 128> clear;
  const std::size_t crypt_len = info.version == 3 ? 126 : 128;
  std::memcpy(clear.data(), data + kJetHeaderCryptStart, crypt_len);
  JetRc4(kJetHeaderKey, clear.data(), crypt_len);
  auto at = [&](std::size_t offset) { return clear.data() + (offset - kJetHeaderCryptStart); };

  const int code_page = Get16(at(0x3c));
  if (code_page != 0) info.code_page = code_page;
  // A non-zero database key: in Jet 3 and 4 the pages are RC4-encoded with it, which libmdb
  // undoes page by page; from ACE on it marks Office's encryption of the file.
  if (info.version >= 12 && Get32(at(0x3e)) != 0) Encrypted(path);
  // The database password: 20 bytes in Jet 3; 40 from Jet 4 on, there also masked with the whole
  // days of the creation date. A file with one opens only with it; a password given for a file
  // without one is not needed and passes.
  std::array<unsigned char, 40> stored{};
  const std::size_t stored_len = info.version == 3 ? 20 : 40;
  std::array<unsigned char, 4> mask{};
  if (info.version != 3) {
    double created = 0;
    std::memcpy(&created, at(0x72), sizeof created);
    if (created >= -2147483648.0 && created < 2147483648.0) {
      const auto days = static_cast<std::uint32_t>(static_cast<std::int32_t>(created));
      for (int i = 0; i < 4; ++i) mask[i] = static_cast<unsigned char>(days >> (8 * i));
    }
  }
  bool protected_file = false;
  for (std::size_t i = 0; i < stored_len; ++i) {
    stored[i] = *at(0x42 + i) ^ mask[i % 4];
    protected_file = protected_file || stored[i] != 0;
  }
  if (protected_file) {
    std::string given = EncodePassword(password, info.wide_text(), info.code_page);
    bool match = given.size() <= stored_len;
    for (std::size_t i = 0; match && i < stored_len; ++i)
      match = stored[i] == (i < given.size() ? static_cast<unsigned char>(given[i]) : 0);
    std::fill(given.begin(), given.end(), 0);
    std::fill(stored.begin(), stored.end(), 0);
    if (!match) throw EngineError(kErrNotValidPassword);
  }
  return info;
}

}  // namespace jet
}  // namespace dbimport
