#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "files/archive_name.h"
#include "files/pending_record.h"
#include "files/preparation_note.h"
#include "files/settings.h"
#include "files/transfer_log.h"
#include "platform/files.h"
#include "test_util.h"

using namespace std::string_literals;

namespace {

struct Expected {
  std::string dir, password, call1, call2, call3;
};

void expect_settings(const std::string& bytes, const Expected& e, const std::string& label) {
  Settings s = parse_settings(bytes);
  EXPECT_EQ(s.archive_dir, e.dir) << label;
  EXPECT_EQ(s.archive_password, e.password) << label;
  EXPECT_EQ(s.sysop_call_1, e.call1) << label;
  EXPECT_EQ(s.sysop_call_2, e.call2) << label;
  EXPECT_EQ(s.sysop_call_3, e.call3) << label;
}

TEST(ParseSettings, Cases) {
  const std::string l78(78, 'a'), l79(79, 'b');
  struct Case {
    const char* label;
    std::string bytes;
    Expected expected;
  } cases[] = {
      {"comments before, between, after",
       "# top\n/arc/\n#x\npw\n# calls\nN0CALL\nI1AAA\nI2BBB\n# end\n",
       {"/arc/", "pw", "N0CALL", "I1AAA", "I2BBB"}},
      {"hash after a blank is a value",
       " #dir\n #pw\n #call\nA1\nB2\n", {"#dir", "#pw", "", "A1", "B2"}},
      {"empty line shifts the positions",
       "/arc/\npw\n\nN0CALL\nI1AAA\nI2BBB\n", {"/arc/", "pw", "", "N0CALL", "I1AAA"}},
      {"CR LF line ends and a CR inside a line",
       "/a\r\rrc/\r\npw\r\nAB\rCD\r\n", {"/arc/", "pw", "ABCD", "", ""}},
      {"Ctrl-Z ends the data", "/arc/\npw\nN0CALL\x1aI1AAA\nI2BBB\n",
       {"/arc/", "pw", "N0CALL", "", ""}},
      {"Ctrl-Z first", "\x1a/arc/\npw\n", {"", "", "", "", ""}},
      {"empty file", "", {"", "", "", "", ""}},
      {"NUL ends a line's text", "/arc/\np\0w\nN0\0X\n"s, {"/arc/", "p", "N0", "", ""}},
      {"callsign suffix, blank, lower case",
       "d\np\nN0CALL-7\n I1AAA\ni2bbb\n", {"d", "p", "N0CALL", "", "i2bbb"}},
      {"callsign longer than its field names nobody",
       "d\np\nABCDEFGHIJ\nABCDEFGHIJKLMNOP\nABCDEFGHI\n", {"d", "p", "", "ABCDEFGHIJKLMNOP", "ABCDEFGHI"}},
      {"first word with a remark", "  \t/arc/   archives here\n pw1  pw2\n",
       {"/arc/", "pw1", "", "", ""}},
      {"last line without LF", "d\np\nN0CALL", {"d", "p", "N0CALL", "", ""}},
      {"78-byte line is one value", l78 + "\np\n", {l78, "p", "", "", ""}},
      {"79-byte line is one value", l79 + "\np\nN0CALL\n", {l79, "p", "N0CALL", "", ""}},
      {"100-byte line is one value",
       std::string(79, 'c') + "X" + std::string(20, 'd') + "\nN0CALL\n",
       {std::string(79, 'c') + "X" + std::string(20, 'd'), "N0CALL", "", "", ""}},
      {"long comment line is a comment to its LF",
       "#" + std::string(78, 'x') + "REST\nd\n", {"d", "", "", "", ""}},
      {"a sysop's long first comment",
       "# ZFX.CFG: archive_dir (the BBS's yapp folder), archive_password, three sysop callsigns\n"
       "/yapp/\nS3cret\nTE1SYS\n",
       {"/yapp/", "S3cret", "TE1SYS", "", ""}},
      {"a remark after the password that runs past 79 bytes",
       "/yapp/\nS3cret   " + std::string(90, 'r') + " the archive password\nTE1SYS\nTE2SYS\n",
       {"/yapp/", "S3cret", "TE1SYS", "TE2SYS", ""}},
      {"long callsign line: the run at its start",
       "d\np\nTE1SYS " + std::string(100, 'x') + "\n" + std::string(100, 'Y') + "\nTE3SYS\n",
       {"d", "p", "TE1SYS", "", "TE3SYS"}},
      {"a long first word is taken whole", std::string(120, 'w') + "\np\n",
       {std::string(120, 'w'), "p", "", "", ""}},
      {"sixth value line ignored", "d\np\nA1\nB2\nC3\n" + std::string(300, 'z'),
       {"d", "p", "A1", "B2", "C3"}},
      // double quotes take the value whole, blanks included
      {"quoted folder with blanks and a remark",
       "\"C:\\Program Files\\FBB\\YAPP\\\"  the folder\n \"pass word\"x\nN0CALL\n",
       {"C:\\Program Files\\FBB\\YAPP\\", "pass word", "N0CALL", "", ""}},
      {"empty quotes give an empty value", "\"\"\n\"\" remark\n", {"", "", "", "", ""}},
      {"a quote never closed stays part of the first word", "\"C:\\FBB rest\n\"pw\n",
       {"\"C:\\FBB", "\"pw", "", "", ""}},
      {"a quote inside a word is a byte as ever", "C:\\\"X\" y\np\"w\n", {"C:\\\"X\"", "p\"w", "", "", ""}},
      {"quotes on callsign lines name nobody", "d\np\n\"N0CALL\"\n", {"d", "p", "", "", ""}},
  };
  for (const Case& c : cases) expect_settings(c.bytes, c.expected, c.label);
}


// Notepad's "UTF-8 with BOM" made its mark part of the first line, and its
// "Unicode" gave every value as its first letter.
TEST(ParseSettingsFile, EncodingsAWindowsEditorWrites) {
  const std::string config = "# settings\r\nYAPP\\\r\nsegreto\r\nN0CALL\r\n";
  const Expected values = {"YAPP\\", "segreto", "N0CALL", "", ""};
  const Expected none = {"", "", "", "", ""};
  struct Case {
    const char* label;
    std::string bytes;
    SettingsEncoding encoding;
    Expected expected;
  } cases[] = {
      {"plain bytes", config, SettingsEncoding::kBytes, values},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + config, SettingsEncoding::kUtf8Bom, values},
      {"UTF-8 mark before a value line", "\xEF\xBB\xBF/arc/\npw\n", SettingsEncoding::kUtf8Bom,
       {"/arc/", "pw", "", "", ""}},
      {"the mark alone", "\xEF\xBB\xBF", SettingsEncoding::kUtf8Bom, none},
      {"a mark later in the file is a byte as ever", "/arc/\n\xEF\xBB\xBFpw\n", SettingsEncoding::kBytes,
       {"/arc/", "\xEF\xBB\xBFpw", "", "", ""}},
      {"UTF-16 low byte first, with its mark", utf16("\xFF\xFE", config, true), SettingsEncoding::kUtf16,
       none},
      {"UTF-16 high byte first, with its mark", utf16("\xFE\xFF", config, false),
       SettingsEncoding::kUtf16, none},
      {"UTF-16 low byte first, no mark", utf16("", config, true), SettingsEncoding::kUtf16, none},
      {"UTF-16 high byte first, no mark", utf16("", config, false), SettingsEncoding::kUtf16, none},
      {"UTF-16 of an empty line first", utf16("", "\r\n/arc/\n", true), SettingsEncoding::kUtf16, none},
      // single bytes that merely hold a NUL read as ever
      {"a NUL after the first word", "/arc/\0x\npw\n"s, SettingsEncoding::kBytes, {"/arc/", "pw", "", "", ""}},
      {"a NUL first, then a line end", "\0\npw\n"s, SettingsEncoding::kBytes, {"", "pw", "", "", ""}},
      {"cp437 letters first", "\x8A\x85/\npw\n", SettingsEncoding::kBytes, {"\x8A\x85/", "pw", "", "", ""}},
      {"one byte", "d", SettingsEncoding::kBytes, {"d", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SettingsFile file = parse_settings_file(c.bytes);
    EXPECT_EQ(file.encoding, c.encoding) << c.label;
    EXPECT_EQ(file.settings.archive_dir, c.expected.dir) << c.label;
    EXPECT_EQ(file.settings.archive_password, c.expected.password) << c.label;
    EXPECT_EQ(file.settings.sysop_call_1, c.expected.call1) << c.label;
  }
}

TEST_F(InScratchDir, SettingsInUtf16AreRefusedWithAMessageOfTheirOwn) {
  dir_.write("ZFX.CFG", utf16("\xFF\xFE", "/arc/\r\npw\r\nN0CALL\r\n", true));
  Settings s;
  EXPECT_FALSE(read_settings(&s));
  dir_.write("ZFX.CFG", "\xEF\xBB\xBF/arc/\r\npw\r\nN0CALL\r\n");
  ASSERT_TRUE(read_settings(&s));
  EXPECT_EQ(s.archive_dir, "/arc/");
}

TEST(PasswordIsASysopCallsign, LetterCaseIgnored) {
  struct Case {
    Settings settings;
    bool expected;
  } cases[] = {
      {{"d", "N0CALL", "N0CALL", "", ""}, true},
      {{"d", "n0call", "N0CALL", "", ""}, true},
      {{"d", "I2BBB", "N0CALL", "I1AAA", "i2bbb"}, true},
      {{"d", "i1aaa", "N0CALL", "I1AAA", ""}, true},
      {{"d", "N0CALL7", "N0CALL", "I1AAA", "I2BBB"}, false},
      {{"d", "k9Qz2Lm7Xv4Rt", "N0CALL", "", ""}, false},
      {{"d", "", "", "", ""}, false},  // an empty field names no sysop
  };
  for (const Case& c : cases)
    EXPECT_EQ(password_is_a_sysop_callsign(c.settings), c.expected) << c.settings.archive_password;
}

// What the reader saw, line by line: the check judges it, so it must be what
// ZFX read.
TEST(ParseSettingsFile, TheModelKeepsEachLineAndWhatTheReaderNoticed) {
  {
    const SettingsFile f = parse_settings_file("# c\r\n yapp/  rem\r\npw\0x\r\n#\nTE1 SYS\nA\rB\n\x1aTE9\n"s);
    ASSERT_EQ(f.lines.size(), 6u);
    EXPECT_TRUE(f.lines[0].comment);
    EXPECT_EQ(f.lines[1].number, 2);
    EXPECT_EQ(f.lines[1].position, 1);
    EXPECT_EQ(f.lines[1].raw, " yapp/  rem\r");
    EXPECT_EQ(f.lines[1].rest, "  rem");
    EXPECT_EQ(f.lines[2].text, "pw");  // cut at its NUL
    EXPECT_EQ(f.lines[2].raw, "pw\0x\r"s);
    EXPECT_TRUE(f.lines[3].comment);
    EXPECT_EQ(f.lines[4].position, 3);
    EXPECT_EQ(f.lines[4].rest, " SYS");
    EXPECT_EQ(f.lines[5].text, "AB");
    EXPECT_EQ(f.value_line(3)->number, 5);
    EXPECT_EQ(f.value_line(5), nullptr);
    EXPECT_EQ(f.nul_line, 3);
    EXPECT_EQ(f.lone_cr_line, 6);
    EXPECT_EQ(f.ctrl_z_line, 7);
    EXPECT_TRUE(f.text_after_ctrl_z);
    EXPECT_EQ(f.settings.sysop_call_1, "TE1");
    EXPECT_EQ(f.settings.sysop_call_2, "AB");
    EXPECT_EQ(f.refusal, SettingsRefusal::kNone);
  }
  struct Case {
    const char* label;
    std::string bytes;
    bool cut;
    int cut_line;
    bool past_bound;
    int ctrl_z_line;
    bool text_after_ctrl_z;
  } cases[] = {
      {"whole file", "d\np\nA1\n", false, 0, false, 0, false},
      {"cut inside the third value", "d\np\nA1", true, 3, true, 0, false},
      {"cut inside a comment before the values end", "d\np\n#rem", true, 3, true, 0, false},
      {"cut after the fifth value", "d\np\nA1\nB2\nC3\nmore", true, 0, true, 0, false},
      {"a Ctrl-Z within the bound: nothing was cut", "d\np\nA1\x1a" "xx", true, 0, false, 3, true},
      {"a DOS editor's Ctrl-Z at the end", "d\r\np\r\nA1\r\n\x1a", false, 0, false, 4, false},
      {"a cut first line", std::string(100, 'y'), true, 1, true, 0, false},
  };
  for (const Case& c : cases) {
    const SettingsFile f = parse_settings_file(c.bytes, c.cut);
    EXPECT_EQ(f.cut_line, c.cut_line) << c.label;
    EXPECT_EQ(f.refusal, c.cut_line ? SettingsRefusal::kCutLine : SettingsRefusal::kNone) << c.label;
    EXPECT_EQ(f.past_bound, c.past_bound) << c.label;
    EXPECT_EQ(f.ctrl_z_line, c.ctrl_z_line) << c.label;
    EXPECT_EQ(f.text_after_ctrl_z, c.text_after_ctrl_z) << c.label;
    if (c.cut_line) {
      EXPECT_EQ(f.settings.archive_dir, "") << c.label << ": a refused file gives no value";
    }
  }
  const SettingsFile bom = parse_settings_file("\xEF\xBB\xBF" "d\np\n");
  EXPECT_TRUE(bom.settings.utf8);
  EXPECT_EQ(bom.lines[0].number, 1);
  EXPECT_FALSE(parse_settings_file("d\np\n").settings.utf8);
  EXPECT_EQ(parse_settings_file(utf16("\xFF\xFE", "d\r\n", true)).refusal, SettingsRefusal::kUtf16);
}

TEST(PasswordHasCallsignShape, TheNarrowShapeAlone) {
  for (const char* callsign : {"TE1SYS", "IW0ABC", "K1A", "4X1AB", "9A2XY-7", "te1sys", "Iw0aBc-15", "A22AB",
                               "DL1ABCD", "G4A"})
    EXPECT_TRUE(password_has_callsign_shape(callsign)) << callsign;
  for (const char* password : {"Zq8vLm2xR7tw", "secret42", "IW0ABC42", "TE1SYS-", "TE1SYS-123", "TE1SYSXYZ",
                               "ABC1DEF", "K1", "1AB", "TE1SYS ", "", "TE1SYS-7X", "12A3B"})
    EXPECT_FALSE(password_has_callsign_shape(password)) << password;
}

// The archive folder as ZFX uses it, on either system: a folder written
// without its final separator gets one, any other prefix stays as written.
TEST_F(InScratchDir, ArchiveDirGetsItsSeparatorWhenItNamesAFolder) {
  dir_.mkdir("Yapp");
  dir_.mkdir("Yapp/sub");
  dir_.write("Yapp/file", "x");
  const std::string native(1, platform::native_separator());
  struct Case {
    std::string dir, in_use;
  } cases[] = {
      {"", ""},
      {"YAPP", "YAPP" + native},
      {"yapp", "yapp" + native},
      {"YAPP/", "YAPP/"},
      {"YAPP\\", "YAPP\\"},
      {"YAPP/SUB", "YAPP/SUB/"},
      {"YAPP\\SUB", "YAPP\\SUB\\"},
      {"YAPP\\x/sub", "YAPP\\x/sub"},  // no such folder: a prefix
      {"./yapp", "./yapp/"},
      {"YA", "YA"},
      {"YAPP/FILE", "YAPP/FILE"},
      {"NOWHERE", "NOWHERE"},
      {"C:", "C:"},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.archive_dir = c.dir;
    EXPECT_EQ(archive_dir_in_use(settings), c.in_use) << c.dir;
  }
  Settings settings;
  settings.archive_dir = "YAPP";
  EXPECT_EQ(archive_file_path(settings, "PROVA.ZIP"), std::optional<std::string>("YAPP" + native + "PROVA.ZIP"));
  EXPECT_EQ(missing_archive_folder("YAPP/PROVA.ZIP"), std::nullopt);
  EXPECT_EQ(missing_archive_folder("PROVA.ZIP"), std::nullopt);
  EXPECT_EQ(missing_archive_folder("YAPP\\NOWHERE\\PROVA.ZIP"), std::optional<std::string>("YAPP\\NOWHERE\\"));
  EXPECT_EQ(missing_archive_folder("NOWHERE/x/PROVA.ZIP"), std::optional<std::string>("NOWHERE/x/"));
  EXPECT_EQ(missing_archive_folder("YAPP/FILE/PROVA.ZIP"), std::optional<std::string>("YAPP/FILE/"));
}

TEST_F(InScratchDir, SettingsPastTheFirst64KiBAreRefused) {
  const std::string comment = "#" + std::string(1023, '-') + "\n";  // 1 KiB a line
  std::string lines;
  for (int i = 0; i < 63; ++i) lines += comment;
  dir_.write("ZFX.CFG", lines + "/arc/\npw\nN0CALL\n");
  Settings s;
  ASSERT_TRUE(read_settings(&s));
  EXPECT_EQ(s.archive_dir, "/arc/");
  EXPECT_EQ(s.sysop_call_1, "N0CALL");
  // Values past the bound are not read, and the file is refused: fewer
  // values than it holds would be taken.
  dir_.write("ZFX.CFG", lines + comment + "/arc/\npw\nN0CALL\n");
  EXPECT_FALSE(read_settings(&s));
  EXPECT_EQ(s.archive_dir, "");
  EXPECT_EQ(s.sysop_call_1, "");
  // Whatever follows the fifth value may run past it.
  dir_.write("ZFX.CFG", "/arc/\npw\nN0CALL\n\n\n" + lines + comment + comment);
  ASSERT_TRUE(read_settings(&s));
  EXPECT_EQ(s.sysop_call_1, "N0CALL");
}

TEST_F(InScratchDir, SettingsFoundWithoutRegardToCase) {
  dir_.write("zfx.cfg", "/arc/\npw\nN0CALL\n");
  Settings s;
  ASSERT_TRUE(read_settings(&s));
  EXPECT_EQ(s.sysop_call_1, "N0CALL");
}

TEST(TransferLogLine, BytesOfBothBuilds) {
  EXPECT_EQ(format_transfer_log_line(kTstHostVariant, "n0call-5", "PROVA.ZIP", "D:\\COMUNICA\\PRGPACK.DOC"),
            " N0CALL-5: ZFX v1.2 \xFE creato: PROVA.ZIP - prelev.: D:\\COMUNICA\\PRGPACK.DOC\r\n");
  EXPECT_EQ(format_transfer_log_line(kFbbVariant, "n0call-5", "PROVA.ZIP", "/X/*.DOC"),
            " N0CALL-5: ZFX v1.3 \xFE creato: PROVA.ZIP - prelev.: /X/*.DOC\r\n");
  EXPECT_EQ(format_transfer_log_line(kFbbVariant, "TE1SYS-10", "A.ZIP", "B"),
            "TE1SYS-10: ZFX v1.3 \xFE creato: A.ZIP - prelev.: B\r\n");
  EXPECT_EQ(format_transfer_log_line(kFbbVariant, "ABCDEFGH-12", "A.ZIP", "B"),
            "ABCDEFGH-12: ZFX v1.3 \xFE creato: A.ZIP - prelev.: B\r\n");
}

TEST(TransferLogLine, ControlBytesInTheCallerNeverBeginASecondLine) {
  // The host passes the callsign, but anyone who reaches the BBS's shell can
  // start ZFX with any: "TE1SYS\n..." still passes as TE1SYS.
  struct Case {
    std::string caller, field;
  } cases[] = {
      {"TE1SYS\n    EVIL: ZFX v1.3 \xFE creato: X.ZIP", "TE1SYS\\x0A    EVIL: ZFX V1.3 \xFE CREATO: X.ZIP"},
      {"te1sys\r", "TE1SYS\\x0D"},
      {"A\x1b[2J", " A\\x1B[2J"},
      {"A\x7f", "    A\\x7F"},
  };
  for (const Case& c : cases) {
    const std::string line = format_transfer_log_line(kFbbVariant, c.caller, "A.ZIP", "B");
    EXPECT_EQ(line, c.field + ": ZFX v1.3 \xFE creato: A.ZIP - prelev.: B\r\n") << c.caller;
    EXPECT_EQ(line.find_first_of("\r\n\x1b\x7f"), line.size() - 2) << c.caller;
  }
}

#ifndef _WIN32
// A link planted as the transfer log or the record by another user than the
// working folder's owner: ZFX neither appends to nor reads what it points
// to. A link the folder's owner made is followed as ever.
TEST_F(InScratchDir, PlantedLinkAsLogOrRecordIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link another owner needs root";
  const unsigned other = 65534;  // nobody
  struct Case {
    const char* label;
    const char* name;
    bool foreign;
  } cases[] = {
      {"log, another user's link", "ZFX.LOG", true},
      {"log, the folder owner's link", "ZFX.LOG", false},
      {"record, another user's link", "ZFX.TMP", true},
      {"record, the folder owner's link", "ZFX.TMP", false},
  };
  for (const Case& c : cases) {
    ScratchDir victim_dir;
    const std::string victim = victim_dir.file("victim");
    victim_dir.write("victim", "PROVA.ZIP");
    ASSERT_EQ(::symlink(victim.c_str(), c.name), 0) << c.label;
    if (c.foreign) ASSERT_EQ(::lchown(c.name, other, other), 0) << c.label;
    if (std::string(c.name) == "ZFX.LOG") {
      EXPECT_EQ(append_transfer_log(kFbbVariant, "TE1SYS-0", "A.ZIP", "B"), !c.foreign) << c.label;
      EXPECT_EQ(victim_dir.read("victim").size() > 9, !c.foreign) << c.label;
    } else {
      PendingRecord r = read_pending_record();
      EXPECT_EQ(r.state, c.foreign ? RecordState::kInvalid : RecordState::kValid) << c.label;
      // Writing replaces the link itself, whoever made it.
      ASSERT_TRUE(write_pending_record("NEW.ZIP")) << c.label;
      EXPECT_EQ(victim_dir.read("victim"), "PROVA.ZIP") << c.label;
      EXPECT_EQ(dir_.read("ZFX.TMP"), "NEW.ZIP") << c.label;
    }
    EXPECT_EQ(victim_dir.read("victim").substr(0, 9), "PROVA.ZIP") << c.label;
    ASSERT_EQ(::unlink(c.name), 0) << c.label;
  }
}
#endif

TEST_F(InScratchDir, TransferLogAppendsAfterWhateverTheFileHolds) {
  for (const Build* build : kBuilds) {
    const std::string log = build->variant->log_file_name;
    dir_.write(log, "old\r\n\x1a");
    ASSERT_TRUE(append_transfer_log(*build->variant, "a1aa", "ONE.ZIP", "X"));
    ASSERT_TRUE(append_transfer_log(*build->variant, "b2bb", "TWO.ZIP", "Y"));
    std::string tag = build->variant->log_tag;
    EXPECT_EQ(dir_.read(log), "old\r\n\x1a     A1AA: " + tag + " \xFE creato: ONE.ZIP - prelev.: X\r\n"
                              "     B2BB: " + tag + " \xFE creato: TWO.ZIP - prelev.: Y\r\n");
  }
}

TEST_F(InScratchDir, TransferLogThatCannotBeWrittenIsReported) {
  dir_.mkdir("ZFX.LOG");
  EXPECT_FALSE(append_transfer_log(kFbbVariant, "A", "B.ZIP", "C"));
}

TEST_F(InScratchDir, RecordHoldsTheNameAloneAndReadsBackWhole) {
  dir_.write("ZFX.TMP", "OLDER-AND-LONGER.ZIP");
  ASSERT_TRUE(write_pending_record("ABCDEFGH.ZIP"));
  EXPECT_EQ(dir_.read("ZFX.TMP"), "ABCDEFGH.ZIP");
  PendingRecord r = read_pending_record();
  EXPECT_EQ(r.state, RecordState::kValid);
  EXPECT_EQ(r.archive_name, "ABCDEFGH.ZIP");
}

TEST_F(InScratchDir, RecordFoundUnderEitherCase) {
  dir_.write("zfx.tmp", "PROVA.ZIP");
  EXPECT_EQ(read_pending_record().archive_name, "PROVA.ZIP");
  ASSERT_TRUE(write_pending_record("NEW.ZIP"));
  EXPECT_EQ(dir_.read("zfx.tmp"), "NEW.ZIP");  // replaced, not a second file
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"zfx.tmp"});
}

TEST_F(InScratchDir, RecordWrittenAtOnceByManyIsNeverSpliced) {
  // Names of different lengths, each a prefix-length of the next: two
  // writers that both cut the file before either wrote would leave, for
  // instance, A.ZIP over MID1234.ZIP as A.ZIP34.ZIP, a valid name.
  const std::vector<std::string> names = {"A.ZIP", "MID1234.ZIP", "AB.ZIP", "LONGER-NAME-9.ZIP",
                                          "ABCDEFGH.ZIP", "Z.ZIP"};
  ASSERT_TRUE(write_pending_record("START.ZIP"));
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::string first_bad;
  std::mutex first_bad_lock;
  std::vector<std::thread> threads;
  for (const std::string& name : names)
    threads.emplace_back([&, name] {
      for (int i = 0; i < 300; ++i) ASSERT_TRUE(write_pending_record(name));
    });
  std::thread reader([&] {
    while (!stop) {
      PendingRecord r = read_pending_record();
      ++reads;
      bool whole = r.state == RecordState::kValid &&
                   (r.archive_name == "START.ZIP" ||
                    std::find(names.begin(), names.end(), r.archive_name) != names.end());
      if (!whole && bad_reads++ == 0) {
        std::lock_guard<std::mutex> hold(first_bad_lock);
        first_bad = r.state == RecordState::kValid ? r.archive_name : "(no valid record)";
      }
    }
  });
  for (std::thread& t : threads) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads; first: " << first_bad;
  PendingRecord last = read_pending_record();
  EXPECT_NE(std::find(names.begin(), names.end(), last.archive_name), names.end()) << last.archive_name;
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()), 1);
}

TEST_F(InScratchDir, FolderLockGivesEachTurnWhole) {
  // A counter in a file, read and replaced by many at once, each in its
  // turn: without the lock, two that read the same value lose a count.
  ASSERT_TRUE(platform::replace_file("COUNT", "0"));
  constexpr int kThreads = 6, kRounds = 20;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        platform::FolderLock turn;
        if (!turn.lock(".", std::chrono::seconds(60))) ++failures;
        std::string count;
        if (!platform::read_file("COUNT", 16, &count)) ++failures;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!platform::replace_file("COUNT", std::to_string(std::stoi(count) + 1))) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  std::string count;
  ASSERT_TRUE(platform::read_file("COUNT", 16, &count));
  EXPECT_EQ(count, std::to_string(kThreads * kRounds));
  EXPECT_EQ(failures, 0);
}

TEST_F(InScratchDir, FolderLockWaitIsBoundedAndLeavesTheHoldersNoteReadable) {
  platform::FolderLock holder;
  ASSERT_TRUE(holder.lock(".", std::chrono::seconds(1)));
  ASSERT_TRUE(holder.write_note("PROVA.ZIP\r\nARC/PROVA.ZIP\r\n"));
#ifndef _WIN32
  // Nobody else can open it, nor hold it.
  EXPECT_EQ(std::filesystem::status("ZFX.LCK").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  std::thread other([&] {
    platform::FolderLock waiter;
    EXPECT_FALSE(waiter.lock(".", std::chrono::milliseconds(100)));
    EXPECT_TRUE(waiter.busy());
    std::string note;
    EXPECT_TRUE(waiter.read_note(kMaxPreparationNote, &note));
    EXPECT_EQ(note, "PROVA.ZIP\r\nARC/PROVA.ZIP\r\n");
    EXPECT_FALSE(waiter.write_note("not the holder's"));
  });
  other.join();
  // A shorter note replaces the longer one whole.
  ASSERT_TRUE(holder.write_note("A"));
  std::string note;
  ASSERT_TRUE(holder.read_note(kMaxPreparationNote, &note));
  EXPECT_EQ(note, "A");
}

TEST(PreparationNote, OnlyAWholeNoteIsTaken) {
  struct Case {
    std::string bytes;
    const char* archive_file;  // nullptr: no note
  } cases[] = {
      {"PROVA.ZIP\r\nARC/PROVA.ZIP\r\n", "ARC/PROVA.ZIP"},
      {"PROVA.ZIP\r\nPROVA.ZIP\r\n", "PROVA.ZIP"},
      {"PROVA.ZIP\r\nC:\\FBB\\YAPP\\Z-PROVA.ZIP\r\n", "C:\\FBB\\YAPP\\Z-PROVA.ZIP"},
      {"", nullptr},
      {"PROVA.ZIP\r\nARC/PROVA.ZIP", nullptr},  // cut short
      {"PROVA.ZIP\r\nARC/PROVA.Z", nullptr},
      {"PROVA.ZIP\r\n", nullptr},
      {"PROVA.ZIP\r\nARC/OTHER.ZIP\r\n", nullptr},  // the path names another archive
      {"PROVA\r\nARC/PROVA\r\n", nullptr},
      {"../X.ZIP\r\nARC/../X.ZIP\r\n", nullptr},
      {"PROVA.ZIP\r\nARC/\nPROVA.ZIP\r\n", nullptr},
      {"PROVA.ZIP\r\n" + std::string(71, 'd') + "/PROVA.ZIP\r\n", nullptr},  // 81 characters
  };
  for (const Case& c : cases) {
    const std::optional<PreparationNote> note = parse_preparation_note(c.bytes);
    EXPECT_EQ(note.has_value(), c.archive_file != nullptr) << c.bytes;
    if (note && c.archive_file) {
      EXPECT_EQ(note->archive_file, c.archive_file);
      EXPECT_EQ(format_preparation_note(*note), c.bytes);
    }
  }
}

// A run killed between writing the record's temporary file and its rename
// leaves it: the next replacement removes what is older than a minute and
// named as ZFX names them, and nothing else.
TEST_F(InScratchDir, RecordReplacementRemovesStaleLeftoversOfItsOwn) {
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
  const std::vector<std::string> aged = {".zfx-0123456789ab", ".zfx-0123456789a", ".oldzip-ABC123", "NOTE.TXT"};
  for (const std::string& name : aged) {
    dir_.write(name, "left");
    std::filesystem::last_write_time(dir_.file(name), old_time);
  }
  dir_.write(".zfx-0123456789ac", "a run still going");
  ASSERT_TRUE(write_pending_record("A.ZIP"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".oldzip-ABC123", ".zfx-0123456789a", ".zfx-0123456789ac", "NOTE.TXT",
                                             "ZFX.TMP"}));
}

TEST_F(InScratchDir, MissingRecordIsToldApartFromABadOne) {
  EXPECT_EQ(read_pending_record().state, RecordState::kMissing);
  dir_.write("ZFX.TMP", "");
  EXPECT_EQ(read_pending_record().state, RecordState::kInvalid);
}

TEST(PendingRecordValidity, OnlyAWholeValidArchiveNameIsTaken) {
  struct Case {
    std::string content;
    bool valid;
  } cases[] = {
      {"PROVA.ZIP", true},
      {"prova.zip", true},
      {"A-B_C!1.ZIP", true},
      {"_-!#&'()@^{}.ZIP", true},
      {"A.B.ZIP", true},
      // what the FBB BBS rewrites in a printed line, or sends under no name
      {"A$WB.ZIP", false},
      {"A$UB.ZIP", false},
      {"A%N%N.ZIP", false},
      {"~X.ZIP", false},
      {"A`B.ZIP", false},
      {"\x80\xE9.ZIP", false},
      {"A\xFF.ZIP", false},
      {"A\x7F.ZIP", false},
      {"A\tB.ZIP", false},
      {std::string(75, 'A') + ".ZIP", true},
      {std::string(76, 'A') + ".ZIP", false},  // 80 bytes
      {"PROVA.ZIP\r\n", false},
      {"PROVA.ZIP\n", false},
      {"../PROVA.ZIP", false},
      {"DIR/PROVA.ZIP", false},
      {"DIR\\PROVA.ZIP", false},
      {"C:PROVA.ZIP", false},
      {".PROVA.ZIP", false},
      {"PRO VA.ZIP", false},
      {"PROVA.ZIP;rm", false},
      {"PROVA|X.ZIP", false},
      {"PROVA.TXT", false},
      {".ZIP", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_pending_record(c.content).state == RecordState::kValid, c.valid) << c.content;
  EXPECT_EQ(parse_pending_record("PROVA.ZIP").archive_name, "PROVA.ZIP");
}

}  // namespace
