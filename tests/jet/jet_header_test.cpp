// The start of a Jet or ACE file from bytes alone: which signature it carries, and the RC4 of its
// definition page.
#include "jet/jet_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace dbimport {
namespace {

std::vector<unsigned char> Head(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(JetHeader, TheSignatureIsTheMagicAndTheWholeFormatName) {
  // The explicit length of 4 is needed because the bytes contain NULs; built from a plain char
  // pointer, the string would end at the first byte and be empty.
  const std::string magic("\x00\x01\x00\x00", 4);
  struct Case {
    const char* why;
    std::string head;
    JetFormatName name;
  };
  // A full signature is 4 magic bytes, 15 letters and a NUL, 20 bytes together. The short case
  // stops at 19, and the X case has 20 bytes but puts a letter where the NUL belongs.
  const Case cases[] = {
      {"Jet 3 and 4", magic + std::string("Standard Jet DB\0", 16), JetFormatName::kJet},
      {"Access 2007 and later", magic + std::string("Standard ACE DB\0", 16), JetFormatName::kAce},
      {"the version after it does not matter", magic + std::string("Standard Jet DB\0\x01\x00", 18),
       JetFormatName::kJet},
      {"one byte short", magic + std::string("Standard Jet DB", 15), JetFormatName::kNone},
      {"the name's NUL belongs to it", magic + "Standard Jet DBX", JetFormatName::kNone},
      {"another magic", std::string("\x00\x02\x00\x00", 4) + std::string("Standard Jet DB\0", 16),
       JetFormatName::kNone},
      {"an SQLite file", std::string("SQLite format 3\0\x10\x00\x01\x01", 20), JetFormatName::kNone},
      {"nothing", "", JetFormatName::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<unsigned char> head = Head(c.head);
    EXPECT_EQ(JetSignatureOf(head.data(), head.size()), c.name);
  }
  // What the writer produces must be recognised by the reader, given exactly kJetSignatureSize
  // bytes and nothing after them.
  for (JetFormatName name : {JetFormatName::kJet, JetFormatName::kAce}) {
    unsigned char written[kJetSignatureSize] = {};
    WriteJetSignature(written, name);
    EXPECT_EQ(JetSignatureOf(written, sizeof written), name);
  }
}

TEST(JetHeader, Rc4IsTheStandardCipherAndUndoesItself) {
  // The published RC4 test vector with a four-byte key: "Wiki", "pedia" -> 10 21 BF 04 20.
  unsigned char text[] = {'p', 'e', 'd', 'i', 'a'};
  // The cipher works in place, so text holds the encrypted bytes afterwards.
  JetRc4({'W', 'i', 'k', 'i'}, text, sizeof text);
  const unsigned char expected[] = {0x10, 0x21, 0xBF, 0x04, 0x20};
  EXPECT_EQ(std::memcmp(text, expected, sizeof text), 0);
  std::vector<unsigned char> page(128);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<unsigned char>(i * 7);
  const std::vector<unsigned char> before = page;
  // RC4 XORs the data with a key stream, so a second call with the same key restores it, provided
  // each call starts the stream afresh. The check between the two calls matters: a function that
  // changed nothing would pass the final comparison too.
  JetRc4(kJetHeaderKey, page.data(), page.size());
  EXPECT_NE(page, before);
  JetRc4(kJetHeaderKey, page.data(), page.size());
  EXPECT_EQ(page, before);
}

}  // namespace
}  // namespace dbimport
