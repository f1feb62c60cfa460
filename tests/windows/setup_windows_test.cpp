// A stranger's setup on Windows: ZFX.CFG as Windows editors save it, the
// archive folder as sysops write it, an earlier archive not yet killed,
// OLDZIP.EXE beside ZFX.EXE. Both built programs, run in scratch folders
// with the OLDZIP stand-in.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"
#include "windows/test_util_windows.h"

namespace {

using Words = std::vector<std::string>;


const char kConfig[] = "# archive folder, password, sysops\r\nYAPP\\\r\nsegreto\r\nN0CALL\r\n";

class WindowsSetupTest : public ::testing::TestWithParam<const Build*> {
 protected:
  void SetUp() override {
    bin_ = write_fake_archiver(dir_);
    dir_.mkdir("YAPP");
    dir_.mkdir("Program Files");
    dir_.mkdir("Program Files/FBB");
    dir_.mkdir("Program Files/FBB/YAPP");
    dir_.mkdir("DOC");
    dir_.write("DOC/prgpack.doc", "document");
  }
  const Build& build() { return *GetParam(); }
  RunOutput call(const Words& words, const std::string& program = "") {
    Words args = host_args(build(), "N0CALL-5", "0", words);
    args[0] = program.empty() ? build().binary : program;
    return run_program_in(dir_.path(), args[0], args, {"PATH=" + bin_});
  }
  RunOutput create(const std::string& name, const std::string& program = "") {
    return call({name, "DOC\\*.DOC"}, program);
  }
  std::string prompt(const std::string& name) {
    return "fake archiver ran\r\n\r\nRicordati di cancellare il file dopo averlo prelevato con il comando: ZFX K\r\n"
           "Premi ENTER per prelevare il file: '" + name + "' o F per terminare.\r\n";
  }
  void expect_nothing_written(const std::string& label) {
    EXPECT_FALSE(dir_.exists(build().variant->log_file_name)) << label;
    EXPECT_FALSE(dir_.exists("ZFX.TMP")) << label;
    EXPECT_FALSE(dir_.exists("ARGS.TXT")) << label;
  }
  ScratchDir dir_;
  std::string bin_;
};

// Notepad's "UTF-8 with BOM" made the mark part of the first line: the
// comment became the archive folder (C:\FBB\ï»¿#PROVA.ZIP), locked with the
// folder's name.
TEST_P(WindowsSetupTest, SettingsAsWindowsEditorsSaveThem) {
  struct Case {
    const char* label;
    std::string config;
    std::string expected;  // "" : the archive is made in YAPP\ with segreto
  } cases[] = {
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + std::string(kConfig), ""},
      {"ANSI", kConfig, ""},
      {"Unicode (UTF-16 LE)", utf16("\xFF\xFE", kConfig, true),
       "Errore, ZFX.CFG e' scritto in UTF-16: salvalo come testo ANSI o UTF-8!\r\n"},
      {"Unicode big endian", utf16("\xFE\xFF", kConfig, false),
       "Errore, ZFX.CFG e' scritto in UTF-16: salvalo come testo ANSI o UTF-8!\r\n"},
      {"a callsign as password", "\xEF\xBB\xBFYAPP\r\nN0call\r\nN0CALL\r\n",
       "Errore, la password in ZFX.CFG e' il nominativo di un sysop!\r\n"},
  };
  for (const Case& c : cases) {
    ::DeleteFileW(std::filesystem::path(dir_.file("ZFX.TMP")).c_str());
    ::DeleteFileW(std::filesystem::path(dir_.file("YAPP/PROVA.ZIP")).c_str());
    dir_.write("ZFX.CFG", c.config);
    RunOutput r = create("prova");
    if (!c.expected.empty()) {
      EXPECT_EQ(r.out, c.expected) << c.label;
      EXPECT_EQ(r.status, 0) << c.label;
      expect_nothing_written(c.label);
      continue;
    }
    EXPECT_EQ(r.out, prompt("PROVA.ZIP")) << c.label;
    EXPECT_EQ(dir_.read("ARGS.TXT"),
              std::string(build().binary) + "\nYAPP\\PROVA\nDOC\\*.DOC\n--password-fd\npipe: segreto\n") << c.label;
    EXPECT_TRUE(dir_.exists("YAPP/PROVA.ZIP")) << c.label;
    ::DeleteFileW(std::filesystem::path(dir_.file("ARGS.TXT")).c_str());
    ::DeleteFileW(std::filesystem::path(dir_.file(build().variant->log_file_name)).c_str());
  }
}

// C:\FBB\YAPP without its final backslash put the archive beside the folder
// (C:\FBB\YAPPPROVA.ZIP), where YD never looks.
TEST_P(WindowsSetupTest, ArchiveFolderAsSysopsWriteIt) {
  const std::string root = dir_.path();  // a drive path: C:\users\...
  struct Case {
    std::string dir_line;
    std::string archive_path;  // "" : refused
    std::string on_disk;
  } cases[] = {
      {"YAPP", "YAPP\\PROVA", "YAPP/PROVA.ZIP"},
      {"yapp   the download folder", "yapp\\PROVA", "YAPP/PROVA.ZIP"},
      {root + "\\YAPP", root + "\\YAPP\\PROVA", "YAPP/PROVA.ZIP"},
      {"\"" + root + "\\Program Files\\FBB\\YAPP\\\"", root + "\\Program Files\\FBB\\YAPP\\PROVA",
       "Program Files/FBB/YAPP/PROVA.ZIP"},
      {"\"" + root + "\\Program Files\\FBB\\YAPP\" remark", root + "\\Program Files\\FBB\\YAPP\\PROVA",
       "Program Files/FBB/YAPP/PROVA.ZIP"},
      {"Y", "YPROVA", "YPROVA.ZIP"},  // a plain prefix, as ever
  };
  for (const Case& c : cases) {
    dir_.write("ZFX.CFG", "\xEF\xBB\xBF" + c.dir_line + "\r\nsegreto\r\nN0CALL\r\n");
    RunOutput r = create("prova");
    EXPECT_EQ(r.out, prompt("PROVA.ZIP")) << c.dir_line;
    EXPECT_EQ(dir_.read("ARGS.TXT"),
              std::string(build().binary) + "\n" + c.archive_path + "\nDOC\\*.DOC\n--password-fd\npipe: segreto\n")
        << c.dir_line;
    EXPECT_TRUE(dir_.exists(c.on_disk)) << c.dir_line;
    r = call({"K"});
    EXPECT_EQ(r.out, "File " + c.archive_path + ".ZIP cancellato.\r\n") << c.dir_line;
    EXPECT_FALSE(dir_.exists(c.on_disk)) << c.dir_line;
  }
  ::DeleteFileW(std::filesystem::path(dir_.file(build().variant->log_file_name)).c_str());
  ::DeleteFileW(std::filesystem::path(dir_.file("ARGS.TXT")).c_str());
  for (const std::string& missing : Words{"NOWHERE\\", "Q:\\FBB\\YAPP\\", root + "\\NO WHERE\\"}) {
    dir_.write("ZFX.CFG", "\"" + missing + "\"\r\nsegreto\r\nN0CALL\r\n");
    RunOutput r = create("prova");
    EXPECT_EQ(r.out, "Errore, la directory " + missing + " indicata in ZFX.CFG non esiste!\r\n");
    EXPECT_EQ(r.status, 0);
    expect_nothing_written(missing);
  }
}

TEST_P(WindowsSetupTest, SecondCreateIsRefusedWhileTheFirstArchiveIsThere) {
  dir_.write("ZFX.CFG", kConfig);
  ASSERT_EQ(create("prima").status, 1);
  RunOutput r = create("seconda");
  EXPECT_EQ(r.out, "Errore, c'e' ancora il file YAPP\\PRIMA.ZIP: cancellalo prima con il comando ZFX K!\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir_.exists("YAPP/SECONDA.ZIP"));
  EXPECT_EQ(dir_.read("ZFX.TMP"), "PRIMA.ZIP");
  EXPECT_EQ(create("prima").status, 1);  // the same name is replaced
  EXPECT_EQ(call({"K"}).out, "File YAPP\\PRIMA.ZIP cancellato.\r\n");
  EXPECT_EQ(create("seconda").status, 1);
  EXPECT_EQ(dir_.read("ZFX.TMP"), "SECONDA.ZIP");
}

// PG32\OLDZIP.EXE beside PG32\ZFX.EXE, as the FBB BBS lays out its PG
// programs, while the BBS runs in its own folder with a PATH that does not
// name PG32.
TEST_P(WindowsSetupTest, OldzipBesideZfxIsFound) {
  dir_.write("ZFX.CFG", kConfig);
  dir_.mkdir("PG32");
  const std::string zfx = dir_.file("PG32/ZFX.EXE");
  ASSERT_TRUE(::CopyFileW(std::filesystem::path(build().binary).c_str(), std::filesystem::path(zfx).c_str(), FALSE));
  ASSERT_TRUE(::MoveFileW(std::filesystem::path(dir_.file("bin/OLDZIP.EXE")).c_str(),
                          std::filesystem::path(dir_.file("PG32/OLDZIP.EXE")).c_str()));
  RunOutput r = create("prova", zfx);
  EXPECT_EQ(r.out, prompt("PROVA.ZIP"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(dir_.exists("YAPP/PROVA.ZIP"));
  // Nowhere at all: the archiver cannot be started.
  ::DeleteFileW(std::filesystem::path(dir_.file("PG32/OLDZIP.EXE")).c_str());
  r = create("prova", zfx);
  EXPECT_NE(r.out.find("Errore in apertura programma PKZIP!"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsSetupTest, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
