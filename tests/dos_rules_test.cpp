// The DOS rules that ask nothing of the system, on every system.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dos/cp437.h"
#include "dos/dos_pattern.h"

namespace {

TEST(DosNameMatches, Cases) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "prgpack.doc", true},  {"*.*", "noext", true},     {"*.DOC", "prgpack.doc", true},
      {"*.DOC", "prgpack.docx", false}, {"*", "noext", true},    {"*", "a.txt", false},
      {"A*B.TXT", "axyz.txt", true}, {"PRG?ACK.DOC", "prgpack.doc", true},
      {"AB?.TXT", "ab.txt", true},   // ? also matches the end of its part
      {"AB?.TXT", "abcd.txt", false}, {"PRGPACK.DOC", "PrgPack.Doc", true},
      {"README", "README.md", false}, {"*.TAR.GZ", "x.tar.gz", true},
      {"*.GZ", "x.tar.gz", true},    {"X.", "x", true},          {"?.*", "ab.c", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos_name_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

// Glyphs from the three lengths of UTF-8, against Unicode's own table of
// code page 437.
TEST(Cp437, GlyphsInUtf8) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x01, "\xE2\x98\xBA"},  // white smiling face
      {0x41, "A"},
      {0x7F, "\xE2\x8C\x82"},  // house
      {0x82, "\xC3\xA9"},       // e acute
      {0x9E, "\xE2\x82\xA7"},  // peseta sign
      {0xB0, "\xE2\x96\x91"},  // light shade
      {0xE1, "\xC3\x9F"},       // sharp s
      {0xFF, "\xC2\xA0"},       // no-break space
  };
  for (const Case& c : cases) {
    std::string out;
    append_cp437_glyph(&out, c.byte);
    EXPECT_EQ(out, c.utf8) << static_cast<int>(c.byte);
  }
  // Every byte but NUL shows a glyph of its own.
  std::set<std::string> seen;
  for (int c = 1; c < 256; ++c) {
    std::string out;
    append_cp437_glyph(&out, static_cast<unsigned char>(c));
    EXPECT_TRUE(seen.insert(out).second) << c;
  }
}

// In a text the controls act as controls; NUL shows as a space.
TEST(Cp437, TextKeepsControls) {
  EXPECT_EQ(cp437_text_to_utf8(std::string("a\r\n\a\x01\x82", 6)), "a\r\n\a\x01\xC3\xA9");
  EXPECT_EQ(cp437_text_to_utf8(std::string("\0b", 2)), " b");
}

}  // namespace
