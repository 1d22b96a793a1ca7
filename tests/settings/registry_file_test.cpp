// The store's file format: reading every encoding, writing back what no edit touched byte for
// byte, the edits, and the refusal of malformed files with the line named.
#include "settings/registry_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files.h"
#include "reg_text.h"
#include "settings/settings_store.h"
#include "temp_dir.h"

namespace dbimport {
namespace {

using testing::Cp1252;
using testing::Utf16LeWithBom;

// The paths given to RegistryFile carry no root key: they are relative to HKEY_CURRENT_USER, so a
// key of the same path below HKEY_LOCAL_MACHINE does not match.
constexpr char kVorschlag[] = "Software\\VB and VBA Program Settings\\raruvo\\vorschlag";

// The body of an export (after its header line): string values with escapes and umlauts, the
// default value, other kinds with continuation lines, a comment, another root key.
const std::string kBody =
    "\r\n"
    "; hand-edited\r\n" +
    testing::OldSuggestionKeyLines() +
    "\"Anzahl\"=\"2\"\r\n"
    "\"1\"=\"Größe 170/75 für Bäder, 5 €\"\r\n"
    "\"2\"=\"Eckwanne \\\"Südwest\\\" C:\\\\Bad\"\r\n"
    "@=\"Standard\"\r\n"
    "\"Zähler\"=dword:00000010\r\n"
    "\"Bild\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
    "  17,18,19,1a\r\n"
    "\"Pfad\"=hex(2):25,00,41,00,50,00,50,00,44,00,41,00,54,00,41,00,25,00,00,00\r\n"
    "\"Liste\"=hex(7):41,00,00,00,\\\r\n"
    "  42,00,00,00,00,00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Fremd]\r\n"
    "\"x\"=\"y\"\r\n"
    "\r\n";

// Both headers end with their own line end because a body is appended directly to them; without it
// the first body line would run into the header.
const std::string kHeader500 = "Windows Registry Editor Version 5.00\r\n";
const std::string kHeader4 = "REGEDIT4\r\n";

struct EncodingCase {
  const char* label;
  RegistryEncoding encoding;
};
const EncodingCase kEncodings[] = {
    {"UTF-16LE with BOM", RegistryEncoding::kUtf16Le},
    {"UTF-8", RegistryEncoding::kUtf8},
    {"UTF-8 with BOM", RegistryEncoding::kUtf8Bom},
    {"REGEDIT4 in code page 1252", RegistryEncoding::kCodePage1252},
};

// A text body as the file of that encoding holds it, with the header that goes with it.
std::string FileBytes(const std::string& body, RegistryEncoding encoding) {
  // The header depends on the encoding: REGEDIT4 goes with code page 1252, the 5.00 header with
  // the three Unicode forms. A new enumerator needs a case here, or its tests get an empty file.
  switch (encoding) {
    case RegistryEncoding::kUtf16Le:
      return Utf16LeWithBom(kHeader500 + body);
    case RegistryEncoding::kUtf8:
      return kHeader500 + body;
    case RegistryEncoding::kUtf8Bom:
      return "\xEF\xBB\xBF" + kHeader500 + body;
    case RegistryEncoding::kCodePage1252:
      // The body is written in UTF-8, so the whole text is converted. One body serves all
      // encodings only as long as its characters, such as ß and €, exist in code page 1252.
      return Cp1252(kHeader4 + body);
  }
  return {};
}

// Replaces the first occurrence only. A missing text fails the test instead of quietly giving back
// the input, which would make an expected result equal the untouched file. EXPECT is used because
// the fatal ASSERT macros cannot stand in a function that returns a value.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const std::size_t pos = s.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

TEST(RegistryFileTest, UntouchedFileIsWrittenBackByteForByteInEveryEncoding) {
  for (const auto& c : kEncodings) {
    SCOPED_TRACE(c.label);
    const std::string bytes = FileBytes(kBody, c.encoding);
    const RegistryFile file = RegistryFile::Parse(bytes);
    // The encoding is checked by itself as well, so that a wrong detection shows up as such and
    // not only as differing bytes.
    EXPECT_EQ(file.encoding(), c.encoding);
    EXPECT_EQ(file.Serialize(), bytes);
  }
}

TEST(RegistryFileTest, EditsKeepEncodingAndEveryOtherLineIncludingUnknownKinds) {
  // Changing one value rewrites that line only; a new value goes after the last value of its key.
  const std::string expected_body =
      Replace(Replace(kBody, "\"Anzahl\"=\"2\"", "\"Anzahl\"=\"3\""), "  42,00,00,00,00,00\r\n",
              "  42,00,00,00,00,00\r\n\"3\"=\"Dusche mit Türe \\\\ 80\\\"\"\r\n");
  for (const auto& c : kEncodings) {
    SCOPED_TRACE(c.label);
    RegistryFile file = RegistryFile::Parse(FileBytes(kBody, c.encoding));
    // The name is given in lower case, yet the expected line still reads "Anzahl": an existing
    // value is found without regard to case and keeps the spelling of the file.
    EXPECT_TRUE(file.SetStringValue(kVorschlag, "anzahl", "3"));
    EXPECT_TRUE(file.SetStringValue(kVorschlag, "3", "Dusche mit Türe \\ 80\""));
    EXPECT_EQ(file.Serialize(), FileBytes(expected_body, c.encoding));
    // Reading the written bytes again shows that the escapes are undone on the way in, so the
    // caller gets the text that was set.
    const RegistryFile again = RegistryFile::Parse(file.Serialize());
    EXPECT_EQ(again.StringValue(kVorschlag, "3"), "Dusche mit Türe \\ 80\"");
  }
}

TEST(RegistryFileTest, ReadsStringValuesWithEscapesAndWithoutRegardToCase) {
  struct Case {
    const char* path;
    const char* name;
    // No value means that there is no string to return: the key or the name is missing, or the
    // value is of another kind. An empty string would be a different answer.
    std::optional<std::string> value;
  };
  // The empty name reads the default value, written as @ in the file. The last case asks the
  // parent key for a value that only its subkey has, so the search must not go down into subkeys.
  const Case kCases[] = {
      {kVorschlag, "Anzahl", "2"},
      {kVorschlag, "1", "Größe 170/75 für Bäder, 5 €"},
      {kVorschlag, "2", "Eckwanne \"Südwest\" C:\\Bad"},
      {kVorschlag, "", "Standard"},
      {"SOFTWARE\\vb AND vba program settings\\RARUVO\\Vorschlag", "ANZAHL", "2"},
      {kVorschlag, "ZÄHLER", std::nullopt},  // a dword, not a string
      {kVorschlag, "Pfad", std::nullopt},
      {kVorschlag, "fehlt", std::nullopt},
      {"Software\\Fremd", "x", std::nullopt},  // another root key's section
      {"Software\\VB and VBA Program Settings\\raruvo", "Anzahl", std::nullopt},
  };
  for (const auto& e : kEncodings) {
    const RegistryFile file = RegistryFile::Parse(FileBytes(kBody, e.encoding));
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(e.label) + " / " + c.path + " / " + c.name);
      EXPECT_EQ(file.StringValue(c.path, c.name), c.value);
    }
  }
}

TEST(RegistryFileTest, KeysAndSubkeysInFileOrderWithImplicitParents) {
  // The key "erste" appears first as the parent of "tief" and only later as a section of its own,
  // there spelled ERSTE below a lower-case "a". Both must count as one key.
  const RegistryFile file = RegistryFile::Parse(kHeader500 +
                                                "\r\n[HKEY_CURRENT_USER\\Software\\A\\zweite]\r\n"
                                                "\r\n[HKEY_CURRENT_USER\\Software\\A\\erste\\tief]\r\n"
                                                "\r\n[HKEY_CURRENT_USER\\Software\\a\\ERSTE]\r\n"
                                                "\r\n[HKEY_LOCAL_MACHINE\\Software\\B]\r\n");
  // The empty path is the root, which exists whatever the sections are.
  EXPECT_TRUE(file.HasKey(""));
  EXPECT_TRUE(file.HasKey("Software"));  // only implied by the sections below it
  EXPECT_TRUE(file.HasKey("software\\a"));
  EXPECT_TRUE(file.HasKey("Software\\A\\Erste\\TIEF"));
  EXPECT_FALSE(file.HasKey("Software\\B"));
  EXPECT_FALSE(file.HasKey("Software\\A\\dritte"));
  // Two backslashes in a row enclose an empty key name. The query answers false and does not treat
  // them as one separator.
  EXPECT_FALSE(file.HasKey("Software\\\\A"));
  EXPECT_THAT(file.SubKeys(""), ::testing::ElementsAre("Software"));
  // The order is that of first appearance, not the alphabet, and the spelling is also the first
  // one met: "erste" comes from the path of "tief", and the later ERSTE neither adds an entry nor
  // renames it.
  EXPECT_THAT(file.SubKeys("Software\\A"), ::testing::ElementsAre("zweite", "erste"));
  EXPECT_THAT(file.SubKeys("Software\\A\\zweite"), ::testing::IsEmpty());
  EXPECT_THAT(file.SubKeys("Software\\X"), ::testing::IsEmpty());
}

TEST(RegistryFileTest, NewFileIsUtf8With500HeaderAndEveryKeyAsItsOwnSection) {
  RegistryFile file;
  // Setting a value creates its key and all missing parents. The four path parts Software, VB and
  // VBA Program Settings, Kelbrun and Datenbank therefore give four sections, each followed by a
  // blank line.
  EXPECT_TRUE(file.SetStringValue("Software\\VB and VBA Program Settings\\Kelbrun\\Datenbank", "Verzeichnis",
                                  "C:\\App\\db\\einbau.dat"));
  EXPECT_EQ(file.encoding(), RegistryEncoding::kUtf8);
  EXPECT_EQ(file.Serialize(),
            "Windows Registry Editor Version 5.00\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\Kelbrun]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\Kelbrun\\Datenbank]\r\n"
            "\"Verzeichnis\"=\"C:\\\\App\\\\db\\\\einbau.dat\"\r\n"
            "\r\n");
  // The result tells whether the file changed, not whether the call was valid. Key and value name
  // differ here only in case, so this also shows that no second section or value is added.
  EXPECT_FALSE(file.SetStringValue("Software\\VB and VBA Program Settings\\kelbrun\\datenbank", "VERZEICHNIS",
                                   "C:\\App\\db\\einbau.dat"))
      << "the same value again changes nothing";
}

TEST(RegistryFileTest, NewKeyGoesAfterItsParentsSubtreeAndKeepsExistingSpelling) {
  RegistryFile file = RegistryFile::Parse(kHeader500 +
                                          "\r\n[HKEY_CURRENT_USER\\SOFTWARE]\r\n"
                                          "\r\n[HKEY_CURRENT_USER\\SOFTWARE\\A]\r\n"
                                          "\r\n[HKEY_CURRENT_USER\\SOFTWARE\\A\\X]\r\n"
                                          "\r\n[HKEY_CURRENT_USER\\Other]\r\n");
  // The new section belongs after A\X, the last one below A, and before Other. The existing parts
  // keep the spelling SOFTWARE\A, and only the new last part Y is taken from the caller.
  EXPECT_TRUE(file.CreateKey("software\\a\\Y"));
  EXPECT_EQ(file.Serialize(), kHeader500 +
                                  "\r\n[HKEY_CURRENT_USER\\SOFTWARE]\r\n"
                                  "\r\n[HKEY_CURRENT_USER\\SOFTWARE\\A]\r\n"
                                  "\r\n[HKEY_CURRENT_USER\\SOFTWARE\\A\\X]\r\n"
                                  "\r\n[HKEY_CURRENT_USER\\SOFTWARE\\A\\Y]\r\n"
                                  "\r\n[HKEY_CURRENT_USER\\Other]\r\n");
  EXPECT_THAT(file.SubKeys("Software\\A"), ::testing::ElementsAre("X", "Y"));
  // An existing key, found without regard to case, gives false. An empty name within the path is
  // an error instead, because no such key could be written.
  EXPECT_FALSE(file.CreateKey("Software\\A\\y"));
  EXPECT_THROW(file.CreateKey("Software\\\\A"), SettingsError);
}

TEST(RegistryFileTest, LineEndsAndAMissingLastLineEndFollowTheFile) {
  // A file with LF line ends whose last line has none: new lines get LF, the last line one too.
  RegistryFile file =
      RegistryFile::Parse("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\"a\"=\"1\"");
  // The last line has no line end, so it must get one before the new value is added; otherwise
  // both values would stand on one line.
  EXPECT_TRUE(file.SetStringValue("Software", "b", "2"));
  // A new section brings a blank line before it and one after it, both with the LF of the file.
  EXPECT_TRUE(file.CreateKey("Software\\Neu"));
  EXPECT_EQ(file.Serialize(),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\"a\"=\"1\"\n\"b\"=\"2\"\n"
            "\n[HKEY_CURRENT_USER\\Software\\Neu]\n\n");
}

TEST(RegistryFileTest, ImpliedParentsGetTheirOwnSectionsBeforeAnEdit) {
  // An export of a subtree names only its top key; deleting the last key below keeps the parents.
  RegistryFile file =
      RegistryFile::Parse(kHeader500 +
                          "\r\n[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo\\vorschlag]\r\n"
                          "\"Anzahl\"=\"0\"\r\n\r\n");
  // Before the deletion, Software, its settings key and raruvo exist only as parts of one
  // section's path. Removing that section alone would make them vanish too, so they are written
  // out as sections first.
  EXPECT_TRUE(file.DeleteKey(kVorschlag));
  EXPECT_EQ(file.Serialize(), kHeader500 +
                                  "\r\n[HKEY_CURRENT_USER\\Software]\r\n"
                                  "\r\n[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings]\r\n"
                                  "\r\n[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo]\r\n"
                                  "\r\n");
  EXPECT_TRUE(file.HasKey("Software\\VB and VBA Program Settings\\raruvo"));
}

TEST(RegistryFileTest, DeleteKeyRemovesOnlyALeafWithItsValues) {
  RegistryFile file = RegistryFile::Parse(FileBytes(kBody, RegistryEncoding::kUtf8));
  // The four refusals return false without throwing, and the comparison after them shows that none
  // has touched a byte, not even to write out parents.
  EXPECT_FALSE(file.DeleteKey("Software\\VB and VBA Program Settings\\raruvo")) << "has a subkey";
  EXPECT_FALSE(file.DeleteKey("")) << "the root";
  EXPECT_FALSE(file.DeleteKey("Software\\Fehlt"));
  EXPECT_FALSE(file.DeleteKey("Software\\Fremd")) << "a section of another root key";
  EXPECT_EQ(file.Serialize(), FileBytes(kBody, RegistryEncoding::kUtf8));
  // The order matters: raruvo was refused above because of its subkey and can go only once
  // vorschlag is deleted.
  EXPECT_TRUE(file.DeleteKey("SOFTWARE\\VB and VBA Program Settings\\RARUVO\\VORSCHLAG"));
  EXPECT_TRUE(file.DeleteKey("Software\\VB and VBA Program Settings\\raruvo"));
  // The two deleted sections stand together and end where the other root key's section begins, so
  // the expected text is the body with this one range cut out. What stands before it, such as the
  // comment line, stays.
  const std::size_t from = kBody.find("[HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\raruvo]");
  const std::size_t to = kBody.find("[HKEY_LOCAL_MACHINE");
  EXPECT_EQ(file.Serialize(), kHeader500 + kBody.substr(0, from) + kBody.substr(to));
}

TEST(RegistryFileTest, RefusesTextsTheFileCannotHold) {
  RegistryFile regedit4 = RegistryFile::Parse(Cp1252(kHeader4 + kBody));
  // The value is accepted in memory although the file's code page lacks Ł. The encoding is applied
  // only by Serialize, so callers must expect the error there and not at the edit.
  EXPECT_TRUE(regedit4.SetStringValue(kVorschlag, "1", "Łódź"));
  EXPECT_THROW(regedit4.Serialize(), SettingsError) << "Ł is not in code page 1252";
  RegistryFile utf8;
  // These three are refused at the edit, in any encoding: a line break in a text, a control
  // character in a name, and bytes that are not UTF-8.
  EXPECT_THROW(utf8.SetStringValue("Software", "a", "zwei\nZeilen"), SettingsError);
  EXPECT_THROW(utf8.SetStringValue("Software", "a\tb", "x"), SettingsError);
  EXPECT_THROW(utf8.SetStringValue("Software", "a", "\xFF"), SettingsError);
  EXPECT_TRUE(utf8.SetStringValue("Software", "a", "Łódź €"));
  EXPECT_EQ(RegistryFile::Parse(utf8.Serialize()).StringValue("Software", "a"), "Łódź €");
}

TEST(RegistryFileTest, EmptyFileIsAnEmptyStore) {
  // No bytes at all, and files of nothing but a byte order mark, in UTF-8 and in UTF-16LE. Their
  // sizes 0, 3 and 2 tell the cases apart in a failure message.
  for (const std::string& bytes : {std::string(), std::string("\xEF\xBB\xBF"), std::string("\xFF\xFE")}) {
    SCOPED_TRACE(bytes.size());
    RegistryFile file = RegistryFile::Parse(bytes);
    EXPECT_THAT(file.SubKeys(""), ::testing::IsEmpty());
    EXPECT_TRUE(file.SetStringValue("Software", "a", "1"));
    // The written file can be read again only if the edit also supplied the header that the empty
    // input did not have.
    EXPECT_EQ(RegistryFile::Parse(file.Serialize()).StringValue("Software", "a"), "1");
  }
}

TEST(RegistryFileTest, MalformedFilesNameTheirLine) {
  struct Case {
    const char* label;
    std::string bytes;
    int line;
  };
  const std::string h = kHeader500;
  const std::string s = "[HKEY_CURRENT_USER\\Software]\r\n";
  const Case kCases[] = {
      {"bad header", "Windows Registry Editor Version 4.00\r\n\r\n" + s, 1},
      {"header not on the first line", "\r\n" + h, 1},
      {"unterminated section", h + "\r\n[HKEY_CURRENT_USER\\Software\r\n\"a\"=\"b\"\r\n", 3},
      {"text after the section", h + s + "[HKEY_CURRENT_USER\\X] y\r\n", 3},
      {"bad escape", h + s + "\"a\"=\"ok\"\r\n\"b\"=\"C:\\App\"\r\n", 4},
      {"bad escape in a name", h + s + "\"a\\n\"=\"x\"\r\n", 3},
      {"unterminated string", h + s + "\"a\"=\"offen\r\n", 3},
      {"text after a string", h + s + "\"a\"=\"x\" y\r\n", 3},
      {"no equals sign", h + s + "\"a\" \"x\"\r\n", 3},
      {"unknown kind of value", h + s + "\"a\"=zahl:5\r\n", 3},
      {"value outside any section", h + "\"a\"=\"b\"\r\n" + s, 2},
      {"unknown line", h + s + "irgendwas\r\n", 3},
      {"binary garbage", h + s + "\"a\"=\"b\"\r\n" + std::string("\x01\x02\x00\x9C\xFF\r\n", 7), 4},
      {"not UTF-8", h + s + "\"a\"=\"\xFC\"\r\n", 3},
      {"a lone carriage return", h + s + "\"a\"=\"b\"\r\"c\"=\"d\"\r\n", 3},
      {"a root key that does not exist", h + "[HKEY_NOWHERE\\Software]\r\n", 2},
      {"an empty key name", h + "[HKEY_CURRENT_USER\\Software\\\\A]\r\n", 2},
      {"a key deletion", h + "[-HKEY_CURRENT_USER\\Software]\r\n", 2},
      {"a key twice", h + s + "\r\n[HKEY_CURRENT_USER\\A]\r\n[HKEY_CURRENT_USER\\software]\r\n", 5},
      {"a value twice", h + s + "\"a\"=\"1\"\r\n\"A\"=dword:00000001\r\n", 4},
      {"continuation past the end", h + s + "\"a\"=hex:01,02,\\\r\n", 3},
      {"UTF-16 big-endian", "\xFE\xFF" + h, 1},
      {"UTF-16 odd length", Utf16LeWithBom(h + s) + "x", 3},
      {"UTF-16 lone surrogate", Utf16LeWithBom(h + s) + std::string("\x00\xD8\x41\x00", 4), 3},
      {"UTF-16 REGEDIT4", Utf16LeWithBom(kHeader4 + s), 1},
      {"REGEDIT4 with a NUL", kHeader4 + s + std::string("\"a\"=\"\0\"\r\n", 9), 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    // A plain try block is used because EXPECT_THROW checks the type only, while the line and the
    // message of the exception are needed here.
    try {
      RegistryFile::Parse(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const SettingsError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_THAT(e.what(), ::testing::HasSubstr("line " + std::to_string(c.line) + ":"));
    }
  }
}

TEST(RegistryFileTest, NamesEqualIgnoresCaseOfLatinLetters) {
  // ß stays the same on both sides and only the letters around it change case; it is not matched
  // with SS.
  EXPECT_TRUE(RegistryFile::NamesEqual("Größe", "GRÖßE"));
  EXPECT_TRUE(RegistryFile::NamesEqual("ärger", "ÄRGER"));
  EXPECT_TRUE(RegistryFile::NamesEqual("Software", "sOFTWARE"));
  EXPECT_FALSE(RegistryFile::NamesEqual("a", "b"));
  EXPECT_FALSE(RegistryFile::NamesEqual("ab", "a"));
  // The code points of × and ÷, U+00D7 and U+00F7, lie 0x20 apart, just like Ä and ä, but they are
  // not letters. Folding the whole range by that distance would wrongly make them equal.
  EXPECT_FALSE(RegistryFile::NamesEqual("×", "÷"));
}

}  // namespace
}  // namespace dbimport
