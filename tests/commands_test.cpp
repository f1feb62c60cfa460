// The create, follow-up and kill commands of both built programs, run in
// fresh working directories with an OLDZIP stand-in first on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_util.h"

namespace {

using Words = std::vector<std::string>;

const char kConfig[] = "# test settings\nARC/\nsecret  the password\nN0CALL\nI1AAA\nI2BBB\n";
const char kReminder[] =
    "\r\nRicordati di cancellare il file dopo averlo prelevato con il comando: ZFX K\r\n";
const char kFakeOutput[] = "fake archiver ran\r\n";

std::string prompt(const std::string& name) {
  return "Premi ENTER per prelevare il file: '" + name + "' o F per terminare.\r\n";
}


class CommandTest : public ::testing::TestWithParam<const Build*> {
 protected:
  void SetUp() override {
    bin_ = write_fake_archiver(dir_);
    dir_.write("ZFX.CFG", kConfig);
    dir_.mkdir("ARC");
    dir_.mkdir("comunica");
    dir_.write("comunica/prgpack.doc", "document");
    dir_.write("comunica/other.doc", "other");
    dir_.write("comunica/.secret.doc", "hidden");
  }
  RunOutput call(const std::string& caller, const std::string& counter, const Words& words,
                 Words env = {}) {
    env.push_back("PATH=" + bin_);  // only the stand-in: never an installed oldzip
    return run_program_in(dir_.path(), build().binary, host_args(build(), caller, counter, words),
                          env);
  }
  RunOutput create(const std::string& name, const std::string& target, Words env = {}) {
    return call("n0call-5", "0", {name, target}, env);
  }
  const Build& build() { return *GetParam(); }
  const BuildVariant& variant() { return *GetParam()->variant; }
  std::string log_name() { return variant().log_file_name; }
  std::string log_line(const std::string& name, const std::string& target) {
    return std::string(" N0CALL-5: ") + variant().log_tag + " \xFE creato: " + name +
           " - prelev.: " + target + "\r\n";
  }
  // Nothing of a create command may be left: no log, no record, no archive.
  void expect_nothing_written() {
    EXPECT_FALSE(dir_.exists(log_name()));
    EXPECT_FALSE(dir_.exists("ZFX.TMP"));
    EXPECT_FALSE(dir_.exists("ARGS.TXT"));
  }
  ScratchDir dir_;
  std::string bin_;
};

TEST_P(CommandTest, WholeDialogue) {
  RunOutput r = create("prova", "comunica\\*.doc");
  EXPECT_EQ(r.out, kFakeOutput + std::string(kReminder) + prompt("PROVA.ZIP"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir_.read("ARGS.TXT"),
            std::string(build().binary) + "\nARC/PROVA\nCOMUNICA\\*.DOC\n-ssecret\n");
  EXPECT_EQ(dir_.read(log_name()), log_line("PROVA.ZIP", "COMUNICA\\*.DOC"));
  EXPECT_EQ(dir_.read("ZFX.TMP"), "PROVA.ZIP");

  r = call("N0CALL-5", "1", {"fine"});
  EXPECT_EQ(r.out, "Premi ENTER per prelevare il file o F per terminare.\a\r\n");
  EXPECT_EQ(r.status, 1);
  for (const char* counter : {"2", "3"}) {  // the record stays: fetch again
    r = call("N0CALL-5", counter, {});
    EXPECT_EQ(r.out, "yd PROVA.ZIP\r\n");
    EXPECT_EQ(r.status, variant().command_status);
  }
  r = call("N0CALL-5", "1", {"f"});
  EXPECT_EQ(r.out, crlf(variant().f_reply_text));
  EXPECT_EQ(r.status, 0);

  dir_.write("PROVA.ZIP", "namesake in the working directory");
  r = call("n0call", "0", {"k"});
  EXPECT_EQ(r.out, "File ARC/PROVA.ZIP cancellato.\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir_.exists("ARC/PROVA.ZIP"));
  EXPECT_FALSE(dir_.exists("PROVA.ZIP"));
  EXPECT_FALSE(dir_.exists("ZFX.TMP"));
  EXPECT_TRUE(dir_.exists("comunica/prgpack.doc"));
}

TEST_P(CommandTest, TwoCreatesLogBothAndRecordTheSecond) {
  ASSERT_EQ(create("one", "comunica/prgpack.doc").status, 1);
  ASSERT_EQ(create("two.zip", "comunica/other.doc").status, 1);
  EXPECT_EQ(dir_.read(log_name()), log_line("ONE.ZIP", "COMUNICA/PRGPACK.DOC") +
                                       log_line("TWO.ZIP.ZIP", "COMUNICA/OTHER.DOC"));
  EXPECT_EQ(dir_.read("ZFX.TMP"), "TWO.ZIP.ZIP");
  EXPECT_TRUE(dir_.exists("ARC/ONE.ZIP"));
  EXPECT_TRUE(dir_.exists("ARC/TWO.ZIP.ZIP"));
}

TEST_P(CommandTest, RefusalsWriteNothing) {
  struct Case {
    const char* caller;
    std::string name, target, expected;
  } cases[] = {
      {"XX1XX", "prova", "comunica/prgpack.doc", "Comando sconosciuto!\r\n"},
      {"-N0CALL", "prova", "comunica/prgpack.doc", "Comando sconosciuto!\r\n"},
      {"N0CALL", "prova", "comunica/zfx.cfg", "Non puoi spostare il file COMUNICA/ZFX.CFG!\r\n"},
      {"N0CALL", "prova", "/util/xzfx.exe", "Non puoi spostare il file /UTIL/XZFX.EXE!\r\n"},
      {"N0CALL", "../evil", "comunica/prgpack.doc",
       "Nome del file zippato non valido: ../EVIL!\r\n"},
      {"N0CALL", "a\\b", "x", "Nome del file zippato non valido: A\\B!\r\n"},
      {"N0CALL", ".hid", "x", "Nome del file zippato non valido: .HID!\r\n"},
      {"N0CALL", "prova", "comunica/none.doc", "\r\nIl file COMUNICA/NONE.DOC non esiste!\r\n"},
      {"N0CALL", "prova", "comunica", "\r\nIl file COMUNICA non esiste!\r\n"},
      {"N0CALL", "prova", "comunica/.secret.doc", "\r\nIl file COMUNICA/.SECRET.DOC non esiste!\r\n"},
      {"N0CALL", "prova", "c:\\comunica\\prgpack.doc",
       "\r\nIl file C:\\COMUNICA\\PRGPACK.DOC non esiste!\r\n"},
      {"N0CALL", std::string(72, 'a'), "comunica/prgpack.doc",  // ARC/ + 72 = 76
       "Errore, nome del file troppo lungo!\r\n"},
      {"N0CALL", "prova", "comunica/" + std::string(71, 'x'),  // 80 characters
       "Errore, nome del file troppo lungo!\r\n"},
      // archive path 4+50, target 9+62: the command tail is 1+54+1+71+1+8 = 136
      {"N0CALL", std::string(50, 'a'), "comunica/" + std::string(62, 'x'),
       "Errore, nome del file troppo lungo!\r\n"},
  };
  for (const Case& c : cases) {
    RunOutput r = call(c.caller, "0", {c.name, c.target});
    EXPECT_EQ(r.out, c.expected) << c.caller << " " << c.name << " " << c.target;
    EXPECT_EQ(r.status, 0);
    expect_nothing_written();
  }
}

TEST_P(CommandTest, SettingsRefusals) {
  struct Case {
    const char* config;
    const char* caller;
    std::string expected;
  } cases[] = {
      {nullptr, "XX1XX", "File ZFX.CFG not found !\r\n"},
      {"ARC/\n\nN0CALL\n", "N0CALL", "Errore, manca la password in ZFX.CFG!\r\n"},
      {"ARC/\n12345678\nN0CALL\n", "N0CALL", "Errore, la password in ZFX.CFG supera i 7 caratteri!\r\n"},
      // sysop_call_2 is a wide field; a caller longer than nine still never matches
      {"ARC/\npw\nX\nABCDEFGHIJ\n", "ABCDEFGHIJ", "Comando sconosciuto!\r\n"},
      {"ARC/\npw\n\n\n\n", "-", "Comando sconosciuto!\r\n"},
  };
  for (const Case& c : cases) {
    if (c.config) dir_.write("ZFX.CFG", c.config);
    else ::unlink(dir_.file("ZFX.CFG").c_str());
    RunOutput r = call(c.caller, "0", {"prova", "comunica/prgpack.doc"});
    EXPECT_EQ(r.out, c.expected) << c.caller;
    EXPECT_EQ(r.status, 0);
    expect_nothing_written();
  }
}

TEST_P(CommandTest, ArchiverThatCannotBeStartedKeepsTheLogLineAndTheRecord) {
  dir_.write("ZFX.TMP", "OLD.ZIP");
  const std::string expected = crlf(variant().archiver_error_header) +
                               "Errore in apertura programma PKZIP!\r\n"
                               "O non e' nel path o c'e' poca memoria per eseguirlo.\r\n";
  ::chmod(dir_.file("bin/OLDZIP").c_str(), 0644);  // present but not executable
  RunOutput r = create("prova", "comunica/prgpack.doc");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
  ::unlink(dir_.file("bin/OLDZIP").c_str());  // absent everywhere
  r = create("prova", "comunica/prgpack.doc");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(dir_.read(log_name()), log_line("PROVA.ZIP", "COMUNICA/PRGPACK.DOC") +
                                       log_line("PROVA.ZIP", "COMUNICA/PRGPACK.DOC"));
  EXPECT_EQ(dir_.read("ZFX.TMP"), "OLD.ZIP");
}

TEST_P(CommandTest, ArchiverThatFailedIsReportedAndNotRecorded) {
  dir_.write("ZFX.TMP", "OLD.ZIP");
  for (const Words& env : {Words{"FAKE_OLDZIP_STATUS=2"}, Words{"FAKE_OLDZIP_NO_ARCHIVE=1"}}) {
    ::unlink(dir_.file("ARC/PROVA.ZIP").c_str());
    RunOutput r = create("prova", "comunica/prgpack.doc", env);
    EXPECT_EQ(r.out, kFakeOutput + std::string("\r\nErrore, il file ARC/PROVA.ZIP non e' stato creato!\r\n"))
        << env[0];
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir_.read("ZFX.TMP"), "OLD.ZIP");
  }
}

TEST_P(CommandTest, LogThatCannotBeWrittenStopsBeforeTheArchiver) {
  dir_.mkdir(log_name());
  RunOutput r = create("prova", "comunica/prgpack.doc");
  EXPECT_EQ(r.out, "Errore in scrittura del file " + log_name() + "!\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir_.exists("ARGS.TXT"));
}

TEST_P(CommandTest, RecordThatCannotBeWrittenTakesTheArchiveBack) {
  dir_.mkdir("ZFX.TMP");
  RunOutput r = create("prova", "comunica/prgpack.doc");
  EXPECT_EQ(r.out, kFakeOutput + std::string("Errore in scrittura del file ZFX.TMP!\r\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir_.exists("ARGS.TXT"));
  EXPECT_FALSE(dir_.exists("ARC/PROVA.ZIP"));
}

TEST_P(CommandTest, ArchiveDirIsAPlainPrefix) {
  struct Case {
    const char* dir_line;
    const char* archive_file;
  } cases[] = {{"", "PROVA.ZIP"}, {"ARC", "ARCPROVA.ZIP"}};
  for (const Case& c : cases) {
    dir_.write("ZFX.CFG", std::string(c.dir_line) + "\nsecret\nN0CALL\n");
    ASSERT_EQ(create("prova", "comunica/prgpack.doc").status, 1);
    EXPECT_EQ(dir_.read("ZFX.TMP"), "PROVA.ZIP");
    EXPECT_TRUE(dir_.exists(c.archive_file));
    RunOutput r = call("N0CALL", "0", {"K"});
    EXPECT_EQ(r.out, std::string("File ") + c.archive_file + " cancellato.\r\n");
    EXPECT_FALSE(dir_.exists(c.archive_file));
  }
}

TEST_P(CommandTest, KillWhenTheArchiveIsAlreadyGone) {
  dir_.write("ZFX.TMP", "PROVA.ZIP");
  dir_.write("PROVA.ZIP", "namesake");
  RunOutput r = call("N0CALL", "0", {"K"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir_.exists("PROVA.ZIP"));
  EXPECT_FALSE(dir_.exists("ZFX.TMP"));
}

TEST_P(CommandTest, KillDeletesTheRecordItRead) {
  // Two files that DOS would take for one: the record read is the one removed.
  dir_.write("ZFX.TMP", "PROVA.ZIP");
  dir_.write("zfx.tmp", "OTHER.ZIP");
  dir_.write("ARC/PROVA.ZIP", "archive");
  dir_.write("ARC/OTHER.ZIP", "archive");
  EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/PROVA.ZIP cancellato.\r\n");
  EXPECT_FALSE(dir_.exists("ZFX.TMP"));
  EXPECT_TRUE(dir_.exists("zfx.tmp"));
  EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/OTHER.ZIP cancellato.\r\n");
  EXPECT_FALSE(dir_.exists("zfx.tmp"));
}

TEST_P(CommandTest, KillRefusals) {
  struct Case {
    const char* caller;
    const char* record;  // nullptr: none
    std::string config;
    std::string expected;
    bool record_stays;
  } cases[] = {
      {"XX1XX", "PROVA.ZIP", kConfig, "Comando sconosciuto!\r\n", true},
      {"N0CALL", nullptr, kConfig, "Nessun file da cancellare!\r\n", false},
      {"N0CALL", "../comunica/prgpack.doc", kConfig, "Nessun file da cancellare!\r\n", false},
      {"N0CALL", "PROVA.ZIP", std::string(72, 'd') + "/\npw\nN0CALL\n",  // 73 + 9 > 79
       "Errore, nome del file troppo lungo!\r\n", true},
  };
  for (const Case& c : cases) {
    dir_.write("ZFX.CFG", c.config);
    ::unlink(dir_.file("ZFX.TMP").c_str());
    if (c.record) dir_.write("ZFX.TMP", c.record);
    dir_.write("ARC/PROVA.ZIP", "archive");
    dir_.write("PROVA.ZIP", "namesake");
    RunOutput r = call(c.caller, "0", {"K"});
    EXPECT_EQ(r.out, c.expected) << c.caller << " " << (c.record ? c.record : "-");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(dir_.exists("ARC/PROVA.ZIP"));
    EXPECT_TRUE(dir_.exists("PROVA.ZIP"));
    EXPECT_TRUE(dir_.exists("comunica/prgpack.doc"));
    EXPECT_EQ(dir_.exists("ZFX.TMP"), c.record_stays);
  }
}

TEST_P(CommandTest, FollowUpWithABadRecordFetchesNothing) {
  dir_.write("ZFX.TMP", "X.ZIP;reboot");
  RunOutput r = call("N0CALL", "1", {});
  EXPECT_EQ(r.out, "Nessun file da prelevare!\r\n");
  EXPECT_EQ(r.status, 0);
}

TEST_P(CommandTest, FollowUpNeedsNoSettings) {
  ::unlink(dir_.file("ZFX.CFG").c_str());
  dir_.write("ZFX.TMP", "ABCDEFGH.ZIP");
  EXPECT_EQ(call("N0CALL", "1", {}).out, "yd ABCDEFGH.ZIP\r\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, CommandTest, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
