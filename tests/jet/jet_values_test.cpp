// The values of a Jet file decoded from their bytes alone, without any .mdb file: numbers, Jet 4
// text in both its forms, Jet 3 text in a code page, decimals and replication IDs.
#include "jet/jet_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dbimport::jet {
namespace {

std::vector<unsigned char> B(const std::string& s) { return {s.begin(), s.end()}; }

TEST(JetValues, NumbersAreLittleEndian) {
  const unsigned char p[] = {0x34, 0x12, 0x78, 0x56};
  EXPECT_EQ(Get16(p), 0x1234);
  EXPECT_EQ(Get32(p), 0x56781234u);
}

TEST(JetValues, Jet4TextInBothFormsWithItsFaults) {
  struct Case {
    const char* why;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"UCS-2", std::string("K\0\xF6\0l\0n\0", 8), "K\xC3\xB6ln"},
      {"a pair", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
      {"a lone surrogate reads as U+FFFD", std::string("a\0\x3D\xD8", 4), "a\xEF\xBF\xBD"},
      {"an odd last byte is left out", std::string("a\0b", 3), "a"},
      {"compressed: one byte a character",
       "\xFF\xFE"
       "K\xF6ln",
       "K\xC3\xB6ln"},
      {"compressed: a zero switches to two bytes and back",
       std::string("\xFF\xFE"
                   "a\0\xAC\x20\0b",
                   8),
       "a\xE2\x82\xAC"
       "b"},
      {"compressed: half a unit at the end is left out",
       std::string("\xFF\xFE"
                   "a\0\xAC",
                   5),
       "a"},
      {"compressed and empty", "\xFF\xFE", ""},
      {"compressed ASCII, control characters included",
       "\xFF\xFE"
       "Kunde 7\t\x7F",
       "Kunde 7\t\x7F"},
      {"compressed: ASCII, then two bytes a character at the end",
       std::string("\xFF\xFE"
                   "ab\0\xF6\0",
                   7),
       "ab\xC3\xB6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<unsigned char> b = B(c.bytes);
    EXPECT_EQ(DecodeJet4Text(b.data(), b.size()), c.text);
  }
}

TEST(JetValues, Jet3TextInTheFilesCodePage) {
  const std::vector<unsigned char> b =
      B("Stra\xDF"
        "e \x80 \x81");
  EXPECT_EQ(CodePageDecoder(1252).Decode(b.data(), b.size()),
            "Stra\xC3\x9F"
            "e \xE2\x82\xAC \xC2\x81");
  // Code page 1250 has other letters at the same bytes (0x8A: Š in both, 0x9C: ś, not œ).
  const std::vector<unsigned char> cz = B("\x8A\x9C");
  EXPECT_EQ(CodePageDecoder(1250).Decode(cz.data(), cz.size()), "\xC5\xA0\xC5\x9B");
  // A code page iconv does not know reads as 1252.
  EXPECT_EQ(CodePageDecoder(99999).Decode(cz.data(), cz.size()), "\xC5\xA0\xC5\x93");
}

TEST(JetValues, DecimalsFromSignAndMagnitude) {
  // A sign byte, then four little-endian 32-bit words, the most significant first.
  auto decimal = [](bool negative, std::uint32_t low, std::uint32_t next = 0) {
    std::vector<unsigned char> b(17, 0);
    b[0] = negative ? 0x80 : 0;
    for (int i = 0; i < 4; ++i) b[9 + i] = static_cast<unsigned char>(next >> (8 * i));
    for (int i = 0; i < 4; ++i) b[13 + i] = static_cast<unsigned char>(low >> (8 * i));
    return b;
  };
  struct Case {
    const char* why;
    std::vector<unsigned char> bytes;
    int scale;
    std::string text;
  };
  const Case cases[] = {
      {"a whole number", decimal(false, 12345), 0, "12345"},    {"two decimals", decimal(false, 12345), 2, "123.45"},
      {"leading zeros", decimal(false, 5), 3, "0.005"},         {"negative", decimal(true, 250), 1, "-25.0"},
      {"a negative zero is zero", decimal(true, 0), 2, "0.00"}, {"past 32 bits", decimal(false, 0, 1), 0, "4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(DecodeNumeric(c.bytes.data(), c.scale), c.text);
  }
}

TEST(JetValues, ReplicationIdsInTheirRegistryForm) {
  const unsigned char p[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                               0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  EXPECT_EQ(DecodeGuid(p), "{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
}

}  // namespace
}  // namespace dbimport::jet
