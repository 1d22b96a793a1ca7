// The text module: UTF-8 stepping and validity, UTF-16LE and Windows-1252 both ways, the two
// case-folding rules and path splitting, each as a table of cases with the reason in the row.
#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dbimport {
namespace {

constexpr std::size_t npos = std::string_view::npos;

TEST(Text, Utf8SequencesAreWellFormedOnlyInTheirShortestForm) {
  struct Case {
    std::string text;
    std::size_t length;          // Utf8SequenceLength(text, 0)
    std::optional<char32_t> cp;  // NextUtf8(text, 0)
  };
  const Case cases[] = {
      {"a", 1, U'a'},
      {"\xC3\xA4", 2, U'ä'},
      {"\xE2\x82\xAC", 3, U'€'},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
      {"\x80", 0, std::nullopt},                  // a continuation byte on its own
      {"\xC0\x80", 0, std::nullopt},              // overlong NUL
      {"\xC1\xBF", 0, std::nullopt},              // overlong 7F
      {"\xE0\x80\xAF", 0, std::nullopt},          // overlong "/"
      {"\xF0\x8F\xBF\xBF", 0, std::nullopt},      // overlong U+FFFF
      {"\xED\xA0\x80", 0, std::nullopt},          // a surrogate
      {"\xF4\x90\x80\x80", 0, std::nullopt},      // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0, std::nullopt},  // five-byte forms are gone
      {"\xE2\x82", 0, std::nullopt},              // cut short at the end
      {"\xE2\x41\xAC", 0, std::nullopt},          // cut short by an ASCII byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(Utf8SequenceLength(c.text, 0), c.length);
    std::size_t at = 0;
    EXPECT_EQ(NextUtf8(c.text, at), c.cp);
    EXPECT_EQ(at, c.cp ? c.length : 0);
    if (c.cp) {
      std::string again;
      AppendUtf8(again, *c.cp);
      EXPECT_EQ(again, c.text);
    }
  }
}

TEST(Text, Utf8ValidityAndLengthCountEveryBadByteOnce) {
  struct Case {
    std::string text;
    std::size_t invalid_at;
    std::size_t length;
  };
  const Case cases[] = {
      {"", npos, 0},
      {"Größe", npos, 5},
      {"a\xFF"
       "b",
       1, 3},
      {"ab\xE2\x82", 2, 4},  // the two bytes of a cut sequence count as two characters
      {"\xC3\xA4\xC0\xAF", 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(InvalidUtf8At(c.text), c.invalid_at);
    EXPECT_EQ(IsValidUtf8(c.text), c.invalid_at == npos);
    EXPECT_EQ(Utf8Length(c.text), c.length);
  }
}

TEST(Text, Utf16LeDecodesPairsAndTreatsLoneSurrogatesByPolicy) {
  using Stop = Utf16Decoded::Stop;
  struct Case {
    std::string bytes;
    LoneSurrogate lone;
    std::string text;
    Stop stop;
  };
  const Case cases[] = {
      {std::string("A\0\xE4\0", 4), LoneSurrogate::kStop, "A\xC3\xA4", Stop::kNone},
      {"\xAC\x20", LoneSurrogate::kStop, "\xE2\x82\xAC", Stop::kNone},
      {std::string("\x3D\xD8\x00\xDE", 4), LoneSurrogate::kStop, "\xF0\x9F\x98\x80", Stop::kNone},  // a pair
      {std::string("a\0\x3D\xD8"
                   "b\0",
                   6),
       LoneSurrogate::kStop, "a", Stop::kLoneSurrogate},
      {std::string("a\0\x3D\xD8"
                   "b\0",
                   6),
       LoneSurrogate::kReplace,
       "a\xEF\xBF\xBD"
       "b",
       Stop::kNone},
      {std::string("\x00\xDC"
                   "a\0",
                   4),
       LoneSurrogate::kReplace,
       "\xEF\xBF\xBD"
       "a",
       Stop::kNone},  // a low one first
      {std::string("a\0b", 3), LoneSurrogate::kStop, "a", Stop::kOddByte},
      {std::string("a\0b", 3), LoneSurrogate::kReplace, "a", Stop::kOddByte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Utf16Decoded decoded = DecodeUtf16Le(c.bytes, c.lone);
    EXPECT_EQ(decoded.text, c.text);
    EXPECT_EQ(decoded.stop, c.stop);
  }
}

TEST(Text, Utf16LeEncodesPairsAndReplacesBadBytes) {
  struct Case {
    std::string text;
    std::string bytes;
    std::string read_back;
  };
  const Case cases[] = {
      {"A\xC3\xA4", std::string("A\0\xE4\0", 4), "A\xC3\xA4"},
      {"\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
      {"a\xFF", std::string("a\0\xFD\xFF", 4), "a\xEF\xBF\xBD"},  // a bad byte becomes U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(EncodeUtf16Le(c.text), c.bytes);
    const Utf16Decoded back = DecodeUtf16Le(c.bytes, LoneSurrogate::kStop);
    EXPECT_EQ(back.text, c.read_back);
    EXPECT_EQ(back.stop, Utf16Decoded::Stop::kNone);
  }
}

TEST(Text, Cp1252DecodesEveryByteAndTheUnassignedOnesToC1Controls) {
  struct Case {
    unsigned char byte;
    char32_t cp;
  };
  const Case cases[] = {
      {0x41, U'A'}, {0x80, U'€'}, {0x81, 0x81}, {0x8A, U'Š'}, {0x8D, 0x8D}, {0x8F, 0x8F}, {0x90, 0x90},
      {0x96, U'–'}, {0x9D, 0x9D}, {0x9F, U'Ÿ'}, {0xA0, 0xA0}, {0xE4, U'ä'}, {0xFF, U'ÿ'}, {0x00, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    std::string expected;
    AppendUtf8(expected, c.cp);
    EXPECT_EQ(DecodeCp1252(std::string(1, static_cast<char>(c.byte))), expected);
  }
  // Every byte comes back when the five unassigned ones go back to their bytes.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const Cp1252Encoded back = EncodeCp1252(DecodeCp1252(all), Cp1252Unassigned::kRoundTrip, std::nullopt);
  EXPECT_EQ(back.bytes, all);
  EXPECT_EQ(back.stopped_at, npos);
}

TEST(Text, Cp1252EncodingReplacesOrStopsAtWhatTheCodePageLacks) {
  struct Case {
    std::string text;
    Cp1252Unassigned unassigned;
    std::optional<char> replacement;
    std::string bytes;
    std::size_t stopped_at;
  };
  const auto kRound = Cp1252Unassigned::kRoundTrip;
  const auto kLacks = Cp1252Unassigned::kUnmappable;
  const Case cases[] = {
      {"Größe € „x“", kLacks, '?',
       "Gr\xF6\xDF"
       "e \x80 \x84x\x93",
       npos},
      {"\xC2\x81\xC2\x9D", kRound, '?', "\x81\x9D", npos},  // the C1 controls back to their bytes
      {"\xC2\x81\xC2\x9D", kLacks, '?', "??", npos},        // or lacking like any other
      {"\xC2\x81", kRound, std::nullopt, "\x81", npos},
      {"a\xC2\x81"
       "b",
       kLacks, std::nullopt, "a", 1},
      {"ab日本", kRound, std::nullopt, "ab", 2},  // stops at the first it lacks
      {"日本", kRound, '?', "??", npos},          // one replacement per character
      {"a\xE2\x82", kLacks, '?', "a??", npos},    // and one per bad byte
      {"a\xE2\x82", kRound, std::nullopt, "a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const Cp1252Encoded encoded = EncodeCp1252(c.text, c.unassigned, c.replacement);
    EXPECT_EQ(encoded.bytes, c.bytes);
    EXPECT_EQ(encoded.stopped_at, c.stopped_at);
  }
}

TEST(Text, TheTwoFoldingRulesDifferOnlyWhereTheirStoresDid) {
  struct Case {
    std::string name;
    std::string engine;    // FoldName
    std::string settings;  // FoldSettingsName
  };
  const Case cases[] = {
      {"Kunden", "kunden", "kunden"},
      {"ÄÖÜ À Þ", "äöü à þ", "äöü à þ"},
      {"×ß", "×ß", "×ß"},        // neither has a small form
      {"ŠŒŽŸ", "ŠŒŽŸ", "šœžÿ"},  // capitals of code page 1252 beyond Latin-1
      {"ΑΒΓ", "ΑΒΓ", "ΑΒΓ"},     // letters of neither
      {"A\xFF"
       "B",
       "a\xFF"
       "b",
       "a\xFF"
       "b"},  // bad bytes stay
      {"\xC3"
       "A",
       "\xC3"
       "A",
       "\xC3"
       "a"},  // the engine takes the byte after a stray C3 with it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FoldName(c.name), c.engine);
    EXPECT_EQ(FoldSettingsName(c.name), c.settings);
    EXPECT_TRUE(FoldedEquals(c.name, c.engine));
    EXPECT_FALSE(FoldedEquals(c.name, c.engine + "x"));
    EXPECT_EQ(FoldedHash(c.name), FoldedHash(c.engine));
  }
  EXPECT_EQ(UpperAscii("/id äb"), "/ID äB");
}

TEST(Text, PathsSplitAtTheLastSlashAndJoinLiterally) {
  struct Case {
    std::string path;
    std::string directory_part;
    std::string name_part;
    std::string parent;
    std::string without_extension;
  };
  const Case cases[] = {
      {"/a/b.dat", "/a/", "b.dat", "/a", "/a/b"},
      {"b.dat", "", "b.dat", ".", "b"},
      {"/b", "/", "b", "/", "/b"},
      {"/", "/", "", "/", "/"},
      {"a.d/b", "a.d/", "b", "a.d", "a.d/b"},  // a dot in a directory is no extension
      {"/a/.hidden", "/a/", ".hidden", "/a", "/a/"},
      {"x.tar.gz", "", "x.tar.gz", ".", "x.tar"},
      {"//db/", "//db/", "", "//db", "//db/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirectoryPart(c.path), c.directory_part);
    EXPECT_EQ(NamePart(c.path), c.name_part);
    EXPECT_EQ(ParentPath(c.path), c.parent);
    EXPECT_EQ(WithoutExtension(c.path), c.without_extension);
  }
  struct Join {
    std::string dir, name, joined;
  };
  const Join joins[] = {{"/a", "b", "/a/b"},
                        {"/a/", "b", "/a/b"},
                        {"/", "b", "/b"},
                        {"", "b", "/b"},
                        {"/media/floppy0", "", "/media/floppy0/"},
                        {"//", "", "//"}};
  for (const Join& j : joins) {
    SCOPED_TRACE(j.dir + " + " + j.name);
    EXPECT_EQ(JoinPath(j.dir, j.name), j.joined);
    EXPECT_EQ(WithTrailingSlash(j.dir) + j.name, j.joined);
  }
}

}  // namespace
}  // namespace dbimport
