// The create, follow-up and kill commands of both built programs, run in
// fresh working directories with an OLDZIP stand-in first on PATH.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/files.h"

#include "dos/text.h"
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

std::string utf16le(const std::string& mark, const std::string& text) { return utf16(mark, text, true); }
std::string utf16be(const std::string& mark, const std::string& text) { return utf16(mark, text, false); }

const char kUtf16Refusal[] = "Errore, ZFX.CFG e' scritto in UTF-16: salvalo come testo ANSI o UTF-8!\r\n";
const char kCallsignPassword[] = "Errore, la password in ZFX.CFG e' il nominativo di un sysop!\r\n";
const char kCallsignShapedPassword[] =
    "Errore, la password in ZFX.CFG ha la forma di un nominativo: una riga che comincia con # e' un "
    "commento!\r\n";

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
            std::string(build().binary) + "\nARC/PROVA\nCOMUNICA\\*.DOC\n--password-fd\npipe: secret\n");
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

TEST_P(CommandTest, CoreDumpsAreOffBeforeTheArchiverStarts) {
  // The archiver inherits ZFX's limit: ZFX holds the password by then.
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &before), 0);
  struct rlimit allowed = before;
  allowed.rlim_cur = before.rlim_max == RLIM_INFINITY ? 1u << 30 : before.rlim_max;
  if (allowed.rlim_cur == 0) GTEST_SKIP() << "core dumps cannot be allowed here (hard limit 0)";
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &allowed), 0);
  RunOutput r = create("prova", "comunica/prgpack.doc");
  ::setrlimit(RLIMIT_CORE, &before);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir_.read("CORE.TXT"), "0\n");
}

// Another dialogue in the same working folder holds the lock: each command
// waits for its turn before it reads, replaces or deletes the record.
TEST_P(CommandTest, RecordIsReadReplacedAndDeletedInTurn) {
  using namespace std::chrono_literals;
  ASSERT_EQ(create("prova", "comunica/prgpack.doc").status, 1);
  auto while_held = [&](auto command, auto meanwhile) {
    std::optional<platform::FolderLock> held;
    held.emplace();
    EXPECT_TRUE(held->lock(dir_.path()).ok());
    RunOutput out;
    std::thread run([&] { out = command(); });
    std::this_thread::sleep_for(400ms);
    meanwhile();
    held.reset();
    run.join();
    return out;
  };
  // A kill reads the record and deletes what it names in one turn.
  RunOutput r = while_held([&] { return call("N0CALL", "0", {"K"}); }, [&] {
    EXPECT_TRUE(dir_.exists("ZFX.TMP")) << "the kill did not wait";
    EXPECT_TRUE(dir_.exists("ARC/PROVA.ZIP")) << "the kill did not wait";
  });
  EXPECT_EQ(r.out, "File ARC/PROVA.ZIP cancellato.\r\n");
  EXPECT_FALSE(dir_.exists("ZFX.TMP"));
  // A fetch waiting while a kill deletes the archive and the record names
  // neither.
  ASSERT_EQ(create("prova", "comunica/prgpack.doc").status, 1);
  r = while_held([&] { return call("N0CALL", "1", {}); }, [&] {
    ASSERT_EQ(::unlink(dir_.file("ARC/PROVA.ZIP").c_str()), 0);
    ASSERT_EQ(::unlink(dir_.file("ZFX.TMP").c_str()), 0);
  });
  EXPECT_EQ(r.out, "Nessun file da prelevare!\r\n");
  // A create writes its log line and its record in turn.
  ASSERT_EQ(::unlink(dir_.file("ARGS.TXT").c_str()), 0);
  r = while_held([&] { return create("due", "comunica/prgpack.doc"); }, [&] {
    EXPECT_FALSE(dir_.exists("ARGS.TXT")) << "the create did not wait to write its log line";
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir_.read("ZFX.TMP"), "DUE.ZIP");
}

// A disk that fills during the append: the log keeps its earlier length, so
// that the next line does not join half of this one. (A file size limit
// stands in for the full disk.)
TEST_P(CommandTest, LogLineThatCannotBeWrittenWholeIsTakenBack) {
  const std::string earlier(100, 'x');
  dir_.write(log_name(), earlier);
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit small = before;
  small.rlim_cur = earlier.size() + 20;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal, in the child too
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  RunOutput r = create("prova", "comunica/prgpack.doc");
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.out, "Errore in scrittura del file " + log_name() + "!\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir_.read(log_name()), earlier);
  EXPECT_FALSE(dir_.exists("ARGS.TXT"));
}

// A second create before ZFX K left the first archive in the download
// folder, fetchable by anyone and out of every ZFX K's reach.
TEST_P(CommandTest, SecondCreateIsRefusedWhileTheRecordedArchiveIsThere) {
  auto refusal = [](const std::string& recorded) {
    return "Errore, c'e' ancora il file ARC/" + recorded + ": cancellalo prima con il comando ZFX K!\r\n";
  };
  struct Case {
    const char* label;
    const char* record;       // nullptr: none
    bool earlier_archive;     // ARC/ONE.ZIP there before the create
    std::string name;         // the second create's first word
    bool refused;
  } cases[] = {
      {"another name while the recorded archive is there", "ONE.ZIP", true, "two", true},
      {"the record in another letter case", "one.zip", true, "Two", true},
      {"the same name replaces it", "ONE.ZIP", true, "one", false},
      {"the same name from a lower-case record", "one.zip", true, "ONE", false},
      {"the recorded archive deleted by hand", "ONE.ZIP", false, "two", false},
      {"no record (after ZFX K)", nullptr, true, "two", false},
      {"a record that names no valid archive", "ONE.ZIP;x", true, "two", false},
  };
  for (const Case& c : cases) {
    for (const char* name : {"ARC/ONE.ZIP", "ARC/TWO.ZIP", "ZFX.TMP", "ARGS.TXT"}) ::unlink(dir_.file(name).c_str());
    ::unlink(dir_.file(log_name()).c_str());
    if (c.record) dir_.write("ZFX.TMP", c.record);
    if (c.earlier_archive) dir_.write("ARC/ONE.ZIP", "the first archive");
    RunOutput r = create(c.name, "comunica/other.doc");
    const std::string archive = upper_cased(c.name) + ".ZIP";
    if (c.refused) {
      EXPECT_EQ(r.out, refusal(c.record)) << c.label;
      EXPECT_EQ(r.status, 0) << c.label;
      EXPECT_FALSE(dir_.exists(log_name())) << c.label;
      EXPECT_FALSE(dir_.exists("ARGS.TXT")) << c.label;
      EXPECT_EQ(dir_.read("ZFX.TMP"), c.record) << c.label;
      EXPECT_FALSE(dir_.exists("ARC/" + archive)) << c.label;
    } else {
      EXPECT_EQ(r.out, kFakeOutput + std::string(kReminder) + prompt(archive)) << c.label;
      EXPECT_EQ(r.status, 1) << c.label;
      EXPECT_EQ(dir_.read(log_name()), log_line(archive, "COMUNICA/OTHER.DOC")) << c.label;
      EXPECT_EQ(dir_.read("ZFX.TMP"), archive) << c.label;
    }
    EXPECT_EQ(dir_.exists("ARC/ONE.ZIP"), c.earlier_archive || archive == "ONE.ZIP") << c.label;
  }
}

TEST_P(CommandTest, CreateKillCreateKeepsOneArchiveAtATime) {
  ASSERT_EQ(create("one", "comunica/prgpack.doc").status, 1);
  EXPECT_EQ(create("two.zip", "comunica/other.doc").status, 0);
  EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/ONE.ZIP cancellato.\r\n");
  ASSERT_EQ(create("two.zip", "comunica/other.doc").status, 1);
  EXPECT_EQ(dir_.read(log_name()), log_line("ONE.ZIP", "COMUNICA/PRGPACK.DOC") +
                                       log_line("TWO.ZIP.ZIP", "COMUNICA/OTHER.DOC"));
  EXPECT_EQ(dir_.read("ZFX.TMP"), "TWO.ZIP.ZIP");
  EXPECT_FALSE(dir_.exists("ARC/ONE.ZIP"));
  EXPECT_TRUE(dir_.exists("ARC/TWO.ZIP.ZIP"));
}

TEST_P(CommandTest, ParallelCreatesLeaveOneWholeNameInTheRecord) {
  // Two BBS ports serve two creates at once in one working folder, while
  // follow-up calls read the record.
  std::vector<std::string> names;
  for (int i = 0; i < 24; ++i) names.push_back(std::string(1 + (i * 5) % 13, 'A' + i));
  dir_.write("ZFX.TMP", "START.ZIP");
  auto command_line = [&](const std::string& counter, const Words& words) {
    std::string line;
    for (const std::string& arg : host_args(build(), "n0call-5", counter, words))
      line += "'" + arg + "' ";
    return line;
  };
  std::string script;
  for (size_t i = 0; i < names.size(); ++i) {
    script += command_line("0", {names[i], "comunica/prgpack.doc"}) + ">create-" +
              std::to_string(i) + ".out &\n";
    for (int j = 0; j < 2; ++j)
      script += command_line("1", {}) + ">read-" + std::to_string(i) + "-" + std::to_string(j) +
                ".out &\n";
  }
  dir_.write("parallel.sh", script + "wait\n");
  run_program_in(dir_.path(), "/bin/sh", {"/bin/sh", "parallel.sh"},
                 {"PATH=" + bin_ + ":/usr/bin:/bin"});

  auto is_made = [&](const std::string& name) {
    return name == "START" || std::find(names.begin(), names.end(), name) != names.end();
  };
  std::string log = dir_.read(log_name());
  size_t made = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string archive = names[i] + ".ZIP";
    // Once one archive is made and recorded, the others are refused until
    // ZFX K: each create either made its archive or names one that is there.
    const std::string out = dir_.read("create-" + std::to_string(i) + ".out");
    const std::string refused = "Errore, c'e' ancora il file ARC/";
    if (out.compare(0, refused.size(), refused) == 0) {
      EXPECT_EQ(log.find(log_line(archive, "COMUNICA/PRGPACK.DOC")), std::string::npos) << archive;
    } else {
      EXPECT_EQ(out, kFakeOutput + std::string(kReminder) + prompt(archive));
      EXPECT_NE(log.find(log_line(archive, "COMUNICA/PRGPACK.DOC")), std::string::npos) << archive;
      ++made;
    }
    for (int j = 0; j < 2; ++j) {
      std::string out = dir_.read("read-" + std::to_string(i) + "-" + std::to_string(j) + ".out");
      bool whole = out.size() > 9 && out.compare(0, 3, "yd ") == 0 &&
                   out.compare(out.size() - 6, 6, ".ZIP\r\n") == 0 &&
                   is_made(out.substr(3, out.size() - 9));
      EXPECT_TRUE(whole) << out;
    }
  }
  EXPECT_GE(made, 1u);
  EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), made);
  const std::string record = dir_.read("ZFX.TMP");
  EXPECT_TRUE(record.size() > 4 && is_made(record.substr(0, record.size() - 4))) << record;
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
      // names the FBB BBS would rewrite in the fetch command
      {"N0CALL", "a$wb", "comunica/prgpack.doc", "Nome del file zippato non valido: A$WB!\r\n"},
      {"N0CALL", "a%n", "comunica/prgpack.doc", "Nome del file zippato non valido: A%N!\r\n"},
      {"N0CALL", "~x", "comunica/prgpack.doc", "Nome del file zippato non valido: ~X!\r\n"},
      {"N0CALL", "a`b", "comunica/prgpack.doc", "Nome del file zippato non valido: A`B!\r\n"},
      {"N0CALL", "caff\x8a", "comunica/prgpack.doc",
       "Nome del file zippato non valido: CAFF\x8a!\r\n"},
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

TEST_P(CommandTest, PatternThatMatchesAProtectedFileIsRefused) {
  dir_.write("comunica/Zfx.Exe", "program");
  struct Case {
    std::string target, protected_name;
  } cases[] = {
      {"*.*", "ZFX.CFG"},  // the working directory holds ZFX.CFG
      {"zfx.cf?", "ZFX.CFG"},
      {"*.cfg", "ZFX.CFG"},
      {"comunica/*.*", "ZFX.EXE"},
      {"comunica/zfx.*", "ZFX.EXE"},
  };
  for (const Case& c : cases) {
    RunOutput r = create("prova", c.target);
    EXPECT_EQ(r.out, "Non puoi spostare il file " + c.protected_name + "!\r\n") << c.target;
    EXPECT_EQ(r.status, 0);
    expect_nothing_written();
  }
  // Both at once: the settings are named.
  dir_.write("comunica/zfx.cfg", "a copy");
  EXPECT_EQ(create("prova", "comunica/*.*").out, "Non puoi spostare il file ZFX.CFG!\r\n");
  expect_nothing_written();
  // Names that merely begin like a protected one are packed.
  dir_.write("comunica/zfx.cfg.txt", "notes");
  EXPECT_EQ(create("prova", "comunica/*.txt").status, 1);
}

TEST_P(CommandTest, SettingsRefusals) {
  struct Case {
    std::optional<std::string> config;
    const char* caller;
    std::string expected;
  } cases[] = {
      {std::nullopt, "XX1XX", "File ZFX.CFG not found !\r\n"},
      {"ARC/\n\nN0CALL\n", "N0CALL", "Errore, manca la password in ZFX.CFG!\r\n"},
      {"ARC/\n" + std::string(80, 'p') + "\nN0CALL\n", "N0CALL",
       "Errore, la password in ZFX.CFG supera i 79 caratteri!\r\n"},
      // sysop_call_2 is a wide field; a caller longer than nine still never matches
      {"ARC/\npw\nX\nABCDEFGHIJ\n", "ABCDEFGHIJ", "Comando sconosciuto!\r\n"},
      {"ARC/\npw\n\n\n\n", "-", "Comando sconosciuto!\r\n"},
      // Notepad's "Unicode" files, either byte order, and one without its mark
      {utf16le("\xFF\xFE", kConfig), "N0CALL", kUtf16Refusal},
      {utf16be("\xFE\xFF", kConfig), "N0CALL", kUtf16Refusal},
      {utf16le("", kConfig), "N0CALL", kUtf16Refusal},
      {utf16be("", "ARC/\npw\nN0CALL\n"), "XX1XX", kUtf16Refusal},
      // a password that is a sysop's callsign, anyone on the air can hear it
      {"ARC/\nn0call\nN0CALL\n", "N0CALL", kCallsignPassword},
      {"ARC/\ni2bbb\nN0CALL\nI1AAA\ni2BBB\n", "N0CALL", kCallsignPassword},
      {"ARC/\n\"I1AAA\"\nI2BBB\nI1AAA-5\n", "I2BBB", kCallsignPassword},
      // a password line made a comment: the first callsign, no longer a sysop's, moves up
      {"ARC/\n#Zq8vLm2xR7tw\nIW0ABC\nN0CALL\nI1AAA\n", "N0CALL", kCallsignShapedPassword},
      {"ARC/\n9a2xy-7\nN0CALL\n", "N0CALL", kCallsignShapedPassword},
  };
  for (const Case& c : cases) {
    if (c.config) dir_.write("ZFX.CFG", *c.config);
    else ::unlink(dir_.file("ZFX.CFG").c_str());
    RunOutput r = call(c.caller, "0", {"prova", "comunica/prgpack.doc"});
    EXPECT_EQ(r.out, c.expected) << c.caller;
    EXPECT_EQ(r.status, 0);
    expect_nothing_written();
  }
}

// Notepad's "UTF-8 with BOM" made the mark part of the first line: the
// comment became the archive folder, the folder the password.
TEST_P(CommandTest, SettingsWithAUtf8MarkReadAsWithout) {
  for (const std::string& config :
       {"\xEF\xBB\xBF" + std::string(kConfig), std::string("\xEF\xBB\xBF") + "ARC\r\nsecret\r\nN0CALL\r\n",
        std::string("\xEF\xBB\xBF") + "\"ARC\"\r\n\"secret\" the password\r\nN0CALL\r\n"}) {
    dir_.write("ZFX.CFG", config);
    ::unlink(dir_.file("ZFX.TMP").c_str());
    RunOutput r = create("prova", "comunica/prgpack.doc");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(dir_.read("ARGS.TXT"),
              std::string(build().binary) + "\nARC/PROVA\nCOMUNICA/PRGPACK.DOC\n--password-fd\npipe: secret\n");
    EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/PROVA.ZIP cancellato.\r\n");
  }
}

TEST_P(CommandTest, KillRefusesSettingsInUtf16AndDeletesNothing) {
  dir_.write("ZFX.CFG", utf16le("\xFF\xFE", kConfig));
  dir_.write("ZFX.TMP", "PROVA.ZIP");
  dir_.write("ARC/PROVA.ZIP", "archive");
  RunOutput r = call("N0CALL", "0", {"K"});
  EXPECT_EQ(r.out, kUtf16Refusal);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir_.exists("ARC/PROVA.ZIP"));
  EXPECT_TRUE(dir_.exists("ZFX.TMP"));
}

TEST_P(CommandTest, PasswordsUpTo79CharactersReachTheArchiver) {
  for (size_t length : {8, 12, 79}) {
    const std::string password = std::string(length - 1, 'K') + "z";
    dir_.write("ZFX.CFG", "ARC/\n" + password + "\nN0CALL\n");
    RunOutput r = create("prova", "comunica/prgpack.doc");
    EXPECT_EQ(r.status, 1) << length;
    EXPECT_EQ(dir_.read("ARGS.TXT"),
              std::string(build().binary) + "\nARC/PROVA\nCOMUNICA/PRGPACK.DOC\n--password-fd\npipe: " +
                  password + "\n");
  }
  // The command tail still holds 126 characters: with a long password the
  // names have less room: 1 + 9 + 1 + 33 + 1 + 81 = 126 is the most.
  const std::string fits = "COMUNICA/" + std::string(24, 'X');
  EXPECT_EQ(create("prova", fits).out, "\r\nIl file " + fits + " non esiste!\r\n");
  RunOutput r = create("prova", fits + "X");
  EXPECT_EQ(r.out, "Errore, nome del file troppo lungo!\r\n");
  EXPECT_EQ(r.status, 0);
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
  // ZFX run from a folder of its own: the build's has oldzip beside it.
  dir_.mkdir("pg");
  std::filesystem::copy_file(build().binary, dir_.file("pg/zfx"));
  std::vector<std::string> args = host_args(build(), "n0call-5", "0", {"prova", "comunica/prgpack.doc"});
  args[0] = dir_.file("pg/zfx");
  r = run_program_in(dir_.path(), args[0], args, {"PATH=" + bin_});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(dir_.read(log_name()), log_line("PROVA.ZIP", "COMUNICA/PRGPACK.DOC") +
                                       log_line("PROVA.ZIP", "COMUNICA/PRGPACK.DOC"));
  EXPECT_EQ(dir_.read("ZFX.TMP"), "OLD.ZIP");
}

// On Windows the natural place, PG32\OLDZIP.EXE beside PG32\ZFX.EXE, was
// not found: after the working folder and PATH, ZFX looks in its own folder.
TEST_P(CommandTest, ArchiverBesideTheProgramIsFound) {
  dir_.mkdir("pg");
  const std::string zfx = dir_.file("pg/zfx");
  std::filesystem::copy_file(build().binary, zfx);
  struct Case {
    const char* label;
    std::vector<std::string> archivers;  // where stand-ins are put
    std::string path;                    // PATH: a folder of the scratch dir
    std::string started;                 // the stand-in that ran, "" none
  } cases[] = {
      {"beside the program", {"pg/oldzip"}, "bin", "pg/oldzip"},
      {"beside it in upper case, .EXE", {"pg/OLDZIP.EXE"}, "", "pg/OLDZIP.EXE"},
      {"PATH comes first", {"pg/oldzip", "bin/OLDZIP"}, "bin", "bin/OLDZIP"},
      {"the working folder first of all", {"pg/oldzip", "OLDZIP"}, "bin", "OLDZIP"},
      {"nowhere", {}, "bin", ""},
  };
  for (const Case& c : cases) {
    for (const char* name : {"pg/oldzip", "pg/OLDZIP.EXE", "bin/OLDZIP", "OLDZIP", "WHO.TXT", "ZFX.TMP"})
      ::unlink(dir_.file(name).c_str());
    // Each stand-in tells who it is, and makes the archive.
    for (const std::string& archiver : c.archivers)
      dir_.write(archiver, "#!/bin/sh\necho " + archiver + " >WHO.TXT\necho zip >\"$1.ZIP\"\n", 0755);
    std::vector<std::string> args = host_args(build(), "N0CALL", "0", {"prova", "comunica/prgpack.doc"});
    args[0] = zfx;
    RunOutput r = run_program_in(dir_.path(), zfx, args, {"PATH=" + (c.path.empty() ? "" : dir_.file(c.path))});
    if (c.started.empty()) {
      EXPECT_EQ(r.out, crlf(variant().archiver_error_header) +
                           "Errore in apertura programma PKZIP!\r\n"
                           "O non e' nel path o c'e' poca memoria per eseguirlo.\r\n")
          << c.label;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.label << ": " << r.out;
    EXPECT_EQ(dir_.read("WHO.TXT"), c.started + "\n") << c.label;
    EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/PROVA.ZIP cancellato.\r\n");
  }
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

TEST_P(CommandTest, LogThatIsAPipeWithoutReaderIsReportedNotWaitedFor) {
  ASSERT_EQ(::mkfifo(dir_.file(log_name()).c_str(), 0644), 0);
  RunOutput r = create("prova", "comunica/prgpack.doc");
  EXPECT_EQ(r.out, "Errore in scrittura del file " + log_name() + "!\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir_.exists("ARGS.TXT"));
}

TEST_P(CommandTest, LogLinkedToDevNullIsWritten) {
  ASSERT_EQ(::symlink("/dev/null", dir_.file(log_name()).c_str()), 0);
  EXPECT_EQ(create("prova", "comunica/prgpack.doc").status, 1);
  EXPECT_EQ(dir_.read("ZFX.TMP"), "PROVA.ZIP");
}

TEST_P(CommandTest, RecordThatCannotBeWrittenTakesTheArchiveBack) {
  dir_.mkdir("ZFX.TMP");
  RunOutput r = create("prova", "comunica/prgpack.doc");
  EXPECT_EQ(r.out, kFakeOutput + std::string("Errore in scrittura del file ZFX.TMP!\r\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir_.exists("ARGS.TXT"));
  EXPECT_FALSE(dir_.exists("ARC/PROVA.ZIP"));
}

// A folder written without its final separator put the archive beside the
// folder ("ARCPROVA.ZIP"), where the BBS's download command never looks.
TEST_P(CommandTest, ArchiveDirNamesAFolderWithOrWithoutItsSeparator) {
  dir_.mkdir("ARC DIR");
  dir_.mkdir("comunica/sub");
  struct Case {
    std::string dir_line;
    const char* archive_file;  // as the archiver and the kill name it
    const char* on_disk;       // the same, as the test finds it
  } cases[] = {
      {"", "PROVA.ZIP", "PROVA.ZIP"},
      {"ARC", "ARC/PROVA.ZIP", "ARC/PROVA.ZIP"},
      {"ARC  the folder, a remark", "ARC/PROVA.ZIP", "ARC/PROVA.ZIP"},
      {"ARC/", "ARC/PROVA.ZIP", "ARC/PROVA.ZIP"},
      {"ARC\\", "ARC\\PROVA.ZIP", "ARC/PROVA.ZIP"},
      {"comunica\\sub", "comunica\\sub\\PROVA.ZIP", "comunica/sub/PROVA.ZIP"},
      // a plain prefix that names no folder keeps its meaning
      {"AR", "ARPROVA.ZIP", "ARPROVA.ZIP"},
      {"ARC/X-", "ARC/X-PROVA.ZIP", "ARC/X-PROVA.ZIP"},
      // quoted: blanks belong to the folder, a remark may follow
      {"\"ARC DIR\"", "ARC DIR/PROVA.ZIP", "ARC DIR/PROVA.ZIP"},
      {"  \"ARC DIR/\"   remark", "ARC DIR/PROVA.ZIP", "ARC DIR/PROVA.ZIP"},
  };
  for (const Case& c : cases) {
    dir_.write("ZFX.CFG", c.dir_line + "\nsecret\nN0CALL\n");
    RunOutput r = create("prova", "comunica/prgpack.doc");
    ASSERT_EQ(r.status, 1) << c.dir_line << ": " << r.out;
    const std::string archive_file = c.archive_file;
    EXPECT_EQ(dir_.read("ARGS.TXT"), std::string(build().binary) + "\n" +
                                         archive_file.substr(0, archive_file.size() - 4) +
                                         "\nCOMUNICA/PRGPACK.DOC\n--password-fd\npipe: secret\n")
        << c.dir_line;
    EXPECT_EQ(dir_.read("ZFX.TMP"), "PROVA.ZIP");
    EXPECT_TRUE(dir_.exists(c.on_disk)) << c.dir_line;
    r = call("N0CALL", "0", {"K"});
    EXPECT_EQ(r.out, "File " + archive_file + " cancellato.\r\n");
    EXPECT_FALSE(dir_.exists(c.on_disk)) << c.dir_line;
  }
}

// A folder that does not exist made the archiver fail after the log line.
TEST_P(CommandTest, ArchiveDirThatDoesNotExistIsToldBeforeAnythingIsWritten) {
  struct Case {
    std::string dir_line, folder;
  } cases[] = {
      {"NOWHERE/", "NOWHERE/"},
      {"NOWHERE/yapp", "NOWHERE/"},
      {"ARC/NOWHERE/", "ARC/NOWHERE/"},
      {"comunica/prgpack.doc/", "comunica/prgpack.doc/"},  // a file, not a folder
      {"\"NO WHERE\\\"", "NO WHERE\\"},
      {"C:\\FBB\\YAPP\\", "C:\\FBB\\YAPP\\"},  // a drive names nothing on Linux
      {"C:", "C:"},
      // a control byte from ZFX.CFG reaches the caller's terminal escaped
      {"NO\x1b[2JWHERE/", "NO\\x1B[2JWHERE/"},
  };
  for (const Case& c : cases) {
    dir_.write("ZFX.CFG", c.dir_line + "\nsecret\nN0CALL\n");
    RunOutput r = create("prova", "comunica/prgpack.doc");
    EXPECT_EQ(r.out, "Errore, la directory " + c.folder + " indicata in ZFX.CFG non esiste!\r\n")
        << c.dir_line;
    EXPECT_EQ(r.status, 0);
    expect_nothing_written();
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
      {"N0CALL", "PROVA$W.ZIP", kConfig, "Nessun file da cancellare!\r\n", false},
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
  for (const char* record : {"X.ZIP;reboot", "A$UB.ZIP", "A%N%N.ZIP", "~X.ZIP", "\x80.ZIP"}) {
    dir_.write("ZFX.TMP", record);
    RunOutput r = call("N0CALL", "1", {});
    EXPECT_EQ(r.out, "Nessun file da prelevare!\r\n") << record;
    EXPECT_EQ(r.status, 0);
  }
}

// Puts something that is no regular file under the name: a pipe, a link to
// /dev/zero or a link to a folder.
void make_irregular(const ScratchDir& dir, const std::string& name, const std::string& kind) {
  const std::string path = dir.file(name);
  ::unlink(path.c_str());
  int made = kind == "pipe"     ? ::mkfifo(path.c_str(), 0644)
             : kind == "device" ? ::symlink("/dev/zero", path.c_str())
                                : ::symlink("ARC", path.c_str());
  ASSERT_EQ(made, 0) << kind;
}

TEST_P(CommandTest, RecordThatIsNoRegularFileIsInvalid) {
  // A pipe would hold the open for ever, /dev/zero would be read until
  // memory runs out.
  for (const char* kind : {"pipe", "device", "folder link"}) {
    for (const char* word : {"", "K"}) {
      make_irregular(dir_, "ZFX.TMP", kind);
      RunOutput r = *word ? call("N0CALL", "0", {word}) : call("N0CALL", "1", {});
      EXPECT_EQ(r.out, *word ? "Nessun file da cancellare!\r\n" : "Nessun file da prelevare!\r\n")
          << kind << " " << word;
      EXPECT_EQ(r.status, 0) << kind << " " << word;
    }
  }
}

TEST_P(CommandTest, SettingsThatAreNoRegularFileCannotBeOpened) {
  for (const char* kind : {"pipe", "device"}) {
    make_irregular(dir_, "ZFX.CFG", kind);
    for (const Words& words : {Words{"prova", "comunica/prgpack.doc"}, Words{"K"}}) {
      RunOutput r = call("N0CALL", "0", words);
      EXPECT_EQ(r.out, "File ZFX.CFG not found !\r\n") << kind << " " << words[0];
      EXPECT_EQ(r.status, 0);
      expect_nothing_written();
    }
  }
}

TEST_P(CommandTest, SettingsAndRecordMayBeLinks) {
  dir_.write("real.cfg", kConfig);
  ::unlink(dir_.file("ZFX.CFG").c_str());
  ASSERT_EQ(::symlink("real.cfg", dir_.file("ZFX.CFG").c_str()), 0);
  dir_.write("real.tmp", "PROVA.ZIP");
  ASSERT_EQ(::symlink("real.tmp", dir_.file("ZFX.TMP").c_str()), 0);
  EXPECT_EQ(call("N0CALL", "1", {}).out, "yd PROVA.ZIP\r\n");
  dir_.write("ARC/PROVA.ZIP", "archive");
  EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/PROVA.ZIP cancellato.\r\n");
}

TEST_P(CommandTest, HugeRecordIsRefusedWithoutReadingItWhole) {
  const int fd = ::open(dir_.file("ZFX.TMP").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "PROVA.ZIP", 9), 9);
  ASSERT_EQ(::ftruncate(fd, 512 << 20), 0);  // sparse: no disk space taken
  ::close(fd);
  RunOutput r = call("N0CALL", "1", {});
  EXPECT_EQ(r.out, "Nessun file da prelevare!\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.peak_kib, 256 << 10) << "the whole record was read";
}

TEST_P(CommandTest, FollowUpNeedsNoSettings) {
  ::unlink(dir_.file("ZFX.CFG").c_str());
  dir_.write("ZFX.TMP", "ABCDEFGH.ZIP");
  EXPECT_EQ(call("N0CALL", "1", {}).out, "yd ABCDEFGH.ZIP\r\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, CommandTest, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
