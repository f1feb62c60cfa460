// The create, follow-up and kill commands of both built programs, run in
// fresh working directories with an OLDZIP stand-in first on PATH.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <optional>
#include <thread>

#include "platform/files.h"

#include "dos/text.h"
#include "files/pending_record.h"
#include "files/preparation_note.h"
#include "test_util.h"

namespace {

using Words = std::vector<std::string>;

// After the comment line the order matters: archive folder, password, then the sysop callsigns.
// Text after the blanks on the password line is a remark, so the archiver must receive just
// "secret".
const char kConfig[] = "# test settings\nARC/\nsecret  the password\nN0CALL\nI1AAA\nI2BBB\n";
const char kReminder[] =
    "\r\nRicordati di cancellare il file dopo averlo prelevato con il comando: ZFX K\r\n";
const char kFakeOutput[] = "fake archiver ran\r\n";

// The name comes without its folder: an archive at ARC/PROVA.ZIP is offered as PROVA.ZIP.
std::string prompt(const std::string& name) {
  return "Premi ENTER per prelevare il file: '" + name + "' o F per terminare.\r\n";
}

// The byte order mark is passed apart from the text, so that a case can also build a file that
// lacks it.
std::string utf16le(const std::string& mark, const std::string& text) { return utf16(mark, text, true); }
std::string utf16be(const std::string& mark, const std::string& text) { return utf16(mark, text, false); }

const char kUtf16Refusal[] = "Errore, ZFX.CFG e' scritto in UTF-16: salvalo come testo ANSI o UTF-8!\r\n";
const char kCallsignPassword[] = "Errore, la password in ZFX.CFG e' il nominativo di un sysop!\r\n";
const char kCallsignShapedPassword[] =
    "Errore, la password in ZFX.CFG ha la forma di un nominativo: una riga che comincia con # e' un "
    "commento!\r\n";

constexpr uid_t kNobody = 65534;

// Another local user, nobody, holding an flock on what the path names
// (opened with the flags), from construction until the object goes.
class HeldByNobody {
 public:
  HeldByNobody(const std::string& path, int flags) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      char held = 'n';
      if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) held = 'y';
      }
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      char byte;
      while (::read(release_[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char held = 'n';
    if (::read(ready[0], &held, 1) != 1) held = 'n';
    ::close(ready[0]);
    held_ = held == 'y';
  }
  ~HeldByNobody() {
    ::close(release_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

const char kAskAgain[] = "Premi ENTER per prelevare il file o F per terminare.\a\r\n";

// How a create is refused while another's archive is pending or in
// preparation.
bool is_refusal_while_pending(const std::string& out) {
  auto starts = [&](const std::string& head) { return out.compare(0, head.size(), head) == 0; };
  auto ends = [&](const std::string& tail) {
    return out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
  };
  return (starts("Errore, c'e' ancora il file ARC/") && ends(": cancellalo prima con il comando ZFX K!\r\n")) ||
         (starts("Errore, il file ARC/") && ends(" e' in preparazione: riprova fra poco!\r\n"));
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
  // The names in a folder of the scratch dir, but those beginning with a
  // dot (the archiver's temporary files), sorted.
  std::vector<std::string> archives_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file(folder))) {
      std::string name = entry.path().filename().string();
      if (name[0] != '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  ScratchDir dir_;
  std::string bin_;
};

// Follows one dialogue from create to kill in a single folder. Each step is a new process, so what
// a later step knows of the archive comes from ZFX.TMP and ZFX.CFG, and the order of the calls
// matters.
TEST_P(CommandTest, WholeDialogue) {
  RunOutput r = create("prova", "comunica\\*.doc");
  EXPECT_EQ(r.out, kFakeOutput + std::string(kReminder) + prompt("PROVA.ZIP"));
  EXPECT_EQ(r.status, 1);
  // The archiver gets the archive path without .ZIP and the pattern unexpanded, in upper case. The
  // password is not among the arguments: it arrives through a pipe announced by --password-fd.
  EXPECT_EQ(dir_.read("ARGS.TXT"),
            std::string(build().binary) + "\nARC/PROVA\nCOMUNICA\\*.DOC\n--password-fd\npipe: secret\n");
  EXPECT_EQ(dir_.read(log_name()), log_line("PROVA.ZIP", "COMUNICA\\*.DOC"));
  // The record holds the bare file name. A kill puts the folder from the settings in front of it
  // again, so the two files must be read together.
  EXPECT_EQ(dir_.read("ZFX.TMP"), "PROVA.ZIP");

  // "fine" begins with the letter of the F answer but is not that answer, so the prompt comes
  // again, this time without a file name.
  r = call("N0CALL-5", "1", {"fine"});
  EXPECT_EQ(r.out, "Premi ENTER per prelevare il file o F per terminare.\a\r\n");
  EXPECT_EQ(r.status, 1);
  for (const char* counter : {"2", "3"}) {  // the record stays: fetch again
    r = call("N0CALL-5", counter, {});
    EXPECT_EQ(r.out, "yd PROVA.ZIP\r\n");
    // The exit status that goes with a fetch command differs between the builds, so it is taken
    // from the variant.
    EXPECT_EQ(r.status, variant().command_status);
  }
  r = call("N0CALL-5", "1", {"f"});
  EXPECT_EQ(r.out, crlf(variant().f_reply_text));
  EXPECT_EQ(r.status, 0);

  // A kill also deletes a file of the recorded name in the working directory, but its message
  // mentions only the one in the archive folder.
  dir_.write("PROVA.ZIP", "namesake in the working directory");
  r = call("n0call", "0", {"k"});
  EXPECT_EQ(r.out, "File ARC/PROVA.ZIP cancellato.\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir_.exists("ARC/PROVA.ZIP"));
  EXPECT_FALSE(dir_.exists("PROVA.ZIP"));
  EXPECT_FALSE(dir_.exists("ZFX.TMP"));
  // The documents that were packed are not part of what a kill removes.
  EXPECT_TRUE(dir_.exists("comunica/prgpack.doc"));
}

TEST_P(CommandTest, CoreDumpsAreOffBeforeTheArchiverStarts) {
  // The archiver inherits ZFX's limit: ZFX holds the password by then.
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &before), 0);
  struct rlimit allowed = before;
  // The soft limit is raised first because a limit that is already 0 would let the test pass
  // without ZFX doing anything. An unlimited hard limit is replaced by a finite 1 GiB; otherwise
  // the hard limit is the highest value allowed.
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
    EXPECT_TRUE(held->lock(dir_.path(), std::chrono::seconds(5)).ok());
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
  // Leaves room for 20 more bytes, while the new line needs 65 besides its tag. The append
  // therefore starts and breaks off partway, which is the case the test is after; a limit of
  // exactly 100 would fail before the first byte.
  small.rlim_cur = earlier.size() + 20;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal, in the child too
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  RunOutput r = create("prova", "comunica/prgpack.doc");
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.out, "Errore in scrittura del file " + log_name() + "!\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir_.read(log_name()), earlier);
  // The log line comes before the archiver, so a log that fails also means that no archive is
  // made.
  EXPECT_FALSE(dir_.exists("ARGS.TXT"));
}

// A second create before ZFX K left the first archive in the download
// folder, fetchable by anyone and out of every ZFX K's reach.
TEST_P(CommandTest, SecondCreateIsRefusedWhileTheRecordedArchiveIsThere) {
  // The message repeats the record in its own letter case: a record "one.zip" is reported as
  // ARC/one.zip although the file on disk is ARC/ONE.ZIP.
  auto refusal = [](const std::string& recorded) {
    return "Errore, c'e' ancora il file ARC/" + recorded + ": cancellalo prima con il comando ZFX K!\r\n";
  };
  // A create is refused only if three things hold: the record is valid, the archive it names
  // exists, and the new name is a different one. Each accepted row breaks one of these. Names are
  // compared without regard to letter case.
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
    // The rows share one folder, so archives, record, trace and log are cleared first. A leftover
    // record or archive would change the outcome of the next row.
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
      // A refusal must leave the old record as it was, since the next ZFX K needs it to find the
      // first archive.
      EXPECT_EQ(dir_.read("ZFX.TMP"), c.record) << c.label;
      EXPECT_FALSE(dir_.exists("ARC/" + archive)) << c.label;
    } else {
      EXPECT_EQ(r.out, kFakeOutput + std::string(kReminder) + prompt(archive)) << c.label;
      EXPECT_EQ(r.status, 1) << c.label;
      EXPECT_EQ(dir_.read(log_name()), log_line(archive, "COMUNICA/OTHER.DOC")) << c.label;
      EXPECT_EQ(dir_.read("ZFX.TMP"), archive) << c.label;
    }
    // The first archive outlives both a refusal and a create under another name. If it was missing
    // at the start, it exists afterwards only when this row made it.
    EXPECT_EQ(dir_.exists("ARC/ONE.ZIP"), c.earlier_archive || archive == "ONE.ZIP") << c.label;
  }
}

TEST_P(CommandTest, CreateKillCreateKeepsOneArchiveAtATime) {
  ASSERT_EQ(create("one", "comunica/prgpack.doc").status, 1);
  // The extension is added even when the word already ends in it, so "two.zip" becomes
  // TWO.ZIP.ZIP.
  EXPECT_EQ(create("two.zip", "comunica/other.doc").status, 0);
  EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/ONE.ZIP cancellato.\r\n");
  ASSERT_EQ(create("two.zip", "comunica/other.doc").status, 1);
  // Two lines for three creates: the refused one in the middle must not be logged.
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

  // Once one archive is made and recorded, the others are refused until
  // ZFX K: exactly one is pending, and it is the only archive there.
  std::string log = dir_.read(log_name());
  std::vector<std::string> made;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string archive = names[i] + ".ZIP";
    const std::string out = dir_.read("create-" + std::to_string(i) + ".out");
    if (out == kFakeOutput + std::string(kReminder) + prompt(archive)) {
      made.push_back(archive);
      EXPECT_NE(log.find(log_line(archive, "COMUNICA/PRGPACK.DOC")), std::string::npos) << archive;
      continue;
    }
    EXPECT_TRUE(is_refusal_while_pending(out)) << out;
    EXPECT_EQ(log.find(log_line(archive, "COMUNICA/PRGPACK.DOC")), std::string::npos) << archive;
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(log, log_line(made[0], "COMUNICA/PRGPACK.DOC"));
  EXPECT_EQ(dir_.read("ZFX.TMP"), made[0]);
  EXPECT_EQ(archives_in("ARC"), std::vector<std::string>{made[0]});
  for (size_t i = 0; i < names.size(); ++i) {
    for (int j = 0; j < 2; ++j) {
      // The record before the create (START.ZIP) or after it, whole, or a
      // wait that ran out while the archive was being made.
      const std::string out = dir_.read("read-" + std::to_string(i) + "-" + std::to_string(j) + ".out");
      EXPECT_TRUE(out == "yd START.ZIP\r\n" || out == "yd " + made[0] + "\r\n" ||
                  out == "Errore, il file ARC/" + made[0] + " e' in preparazione: riprova fra poco!\r\n" +
                             kAskAgain)
          << out;
    }
  }
}

// Creates of different names at once in one working folder, with a slow
// archiver and without: of those that overlap exactly one is made and
// pending, every archive in the folder is the recorded one, and after ZFX K
// the folder holds none. A ZFX K or a fetch meanwhile never takes the
// record of an archive still being made.
TEST_P(CommandTest, OverlappingCreatesLeaveExactlyOneArchivePending) {
  struct Case {
    int creates;
    int archiver_ms;  // how long the archiver takes
    int rounds;
  } cases[] = {{2, 0, 20}, {2, 50, 10}, {8, 0, 10}, {8, 30, 5}, {30, 0, 5}, {30, 20, 3}};
  for (const Case& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      const std::string label = std::to_string(c.creates) + " creates, archiver " +
                                std::to_string(c.archiver_ms) + " ms, round " + std::to_string(round);
      std::vector<RunOutput> outs(c.creates);
      std::vector<std::thread> runs;
      for (int i = 0; i < c.creates; ++i)
        runs.emplace_back([&, i] {
          outs[i] = create("N" + std::to_string(i), "comunica/prgpack.doc",
                           {"FAKE_OLDZIP_SLEEP_MS=" + std::to_string(c.archiver_ms)});
        });
      for (std::thread& run : runs) run.join();
      std::vector<std::string> made;
      for (int i = 0; i < c.creates; ++i) {
        const std::string archive = "N" + std::to_string(i) + ".ZIP";
        if (outs[i].status == 1) {
          EXPECT_EQ(outs[i].out, kFakeOutput + std::string(kReminder) + prompt(archive)) << label;
          made.push_back(archive);
        } else {
          EXPECT_TRUE(is_refusal_while_pending(outs[i].out)) << label << ": " << outs[i].out;
        }
      }
      ASSERT_EQ(made.size(), 1u) << label;
      EXPECT_EQ(dir_.read("ZFX.TMP"), made[0]) << label;
      EXPECT_EQ(archives_in("ARC"), std::vector<std::string>{made[0]}) << label;
      EXPECT_EQ(dir_.read(log_name()), log_line(made[0], "COMUNICA/PRGPACK.DOC")) << label;
      EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/" + made[0] + " cancellato.\r\n") << label;
      EXPECT_EQ(archives_in("ARC"), std::vector<std::string>{}) << label;
      EXPECT_FALSE(dir_.exists("ZFX.TMP")) << label;
      ::unlink(dir_.file(log_name()).c_str());
    }
  }
}

// The processes whose working folder is the folder: ZFX's and what it
// started.
std::vector<pid_t> processes_in(const std::string& folder) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path() / "cwd", unreadable).string() == folder)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// The first child of the process that runs the program and works in the
// folder, or 0. (A sanitizer's helper is a child too.)
pid_t child_of(pid_t parent, const std::string& program, const std::string& folder) {
  for (pid_t pid : processes_in(folder)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", unreadable) != program) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');  // the name may hold blanks
    if (end == std::string::npos) continue;
    std::istringstream rest(line.substr(end + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) return pid;
  }
  return 0;
}

// kill -9 of ZFX or of its archiver at any instant of creates and kills
// that overlap: afterwards every archive in the archive folder is the one
// the record names or the one the lock file notes as in preparation (its
// create was killed), and once the next command has run, the recorded one
// alone. The real archiver: it ends with ZFX and places its archive whole.
TEST_P(CommandTest, RandomKillsLeaveNoArchiveThatNoRecordNames) {
  using namespace std::chrono_literals;
  dir_.mkdir("realbin");
  const std::string oldzip =
      std::filesystem::canonical(std::filesystem::path(build().binary).parent_path() / "oldzip").string();
  ASSERT_EQ(::symlink(oldzip.c_str(), dir_.file("realbin/OLDZIP").c_str()), 0);
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int i = 0; i < 4; ++i) {
    std::string data(150 * 1024, '\0');
    for (char& c : data) c = static_cast<char>(random());
    dir_.write("comunica/data" + std::to_string(i) + ".dat", data);
  }
  const char* names[] = {"ALFA", "BRAVO", "CHARLIE", "DELTA"};
  const std::string path_setting = "PATH=" + dir_.file("realbin");
  int zfx_killed = 0, archiver_killed = 0;
  constexpr int kRounds = 150;
  for (int round = 0; round < kRounds; ++round) {
    const std::string label = "round " + std::to_string(round);
    std::vector<pid_t> runs;
    const int count = 1 + static_cast<int>(random() % 3);
    for (int j = 0; j < count; ++j) {
      const Words words = random() % 4 == 0 ? Words{"K"} : Words{names[random() % 4], "comunica/*.dat"};
      const std::vector<std::string> args = host_args(build(), "N0CALL", "0", words);
      pid_t pid = ::fork();
      if (pid == 0) {
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
        ::alarm(kRunTimeLimitSeconds);
        ::putenv(const_cast<char*>(path_setting.c_str()));
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      ASSERT_GT(pid, 0);
      runs.push_back(pid);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    pid_t victim = runs[random() % runs.size()];
    if (random() % 2) {
      if (pid_t archiver = child_of(victim, oldzip, dir_.path())) {
        victim = archiver;
        ++archiver_killed;
      } else {
        ++zfx_killed;
      }
    } else {
      ++zfx_killed;
    }
    ::kill(victim, SIGKILL);
    // Every run ends, killed or not, within its time limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunTimeLimitSeconds + 10);
    for (pid_t pid : runs) {
      while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << label << ": a run did not end";
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
    }
    // An archiver whose ZFX was killed ends with it.
    for (int i = 0; i < 1000 && !processes_in(dir_.path()).empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(processes_in(dir_.path()).empty()) << label << ": an archiver outlived its ZFX";

    const PendingRecord record = parse_pending_record(dir_.read("ZFX.TMP"));
    const std::optional<PreparationNote> note = parse_preparation_note(dir_.read("ZFX.LCK"));
    for (const std::string& archive : archives_in("ARC")) {
      const bool recorded = record.state == RecordState::kValid && record.archive_name == archive;
      EXPECT_TRUE(recorded || (note && note->archive_name == archive))
          << label << ": " << archive << " is neither recorded nor in preparation";
    }
    // The next command takes back what a killed create left.
    call("N0CALL", "1", {});
    const PendingRecord after = parse_pending_record(dir_.read("ZFX.TMP"));
    for (const std::string& archive : archives_in("ARC"))
      EXPECT_TRUE(after.state == RecordState::kValid && after.archive_name == archive)
          << label << ": " << archive << " is left with no record";
    if (HasFailure()) break;
  }
  std::printf("%d rounds (seed %u): ZFX killed %d times, the archiver %d times\n", kRounds, seed, zfx_killed,
              archiver_killed);
}

// An archiver slower than the wait: the second create, a ZFX K and a fetch
// meanwhile are refused naming the archive in preparation, and leave it and
// its coming record alone.
TEST_P(CommandTest, CommandsDuringASlowCreateAreRefusedNamingTheArchive) {
  using namespace std::chrono_literals;
  dir_.write("ZFX.TMP", "OLD.ZIP");  // a record whose archive is gone
  RunOutput first;
  std::thread slow([&] {
    first = create("slow", "comunica/prgpack.doc", {"FAKE_OLDZIP_SLEEP_MS=9000"});
  });
  // The slow create holds the turn once its archiver has started.
  for (int i = 0; i < 500 && !dir_.exists("ARGS.TXT"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(dir_.exists("ARGS.TXT"));
  const std::string busy = "Errore, il file ARC/SLOW.ZIP e' in preparazione: riprova fra poco!\r\n";
  RunOutput second, kill, fetch;
  std::thread others[] = {
      std::thread([&] { second = create("other", "comunica/other.doc"); }),
      std::thread([&] { kill = call("N0CALL", "0", {"K"}); }),
      std::thread([&] { fetch = call("N0CALL", "1", {}); }),
  };
  for (std::thread& t : others) t.join();
  EXPECT_EQ(second.out, busy);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(kill.out, busy);
  EXPECT_EQ(fetch.out, busy + kAskAgain);
  EXPECT_EQ(fetch.status, 1);
  slow.join();
  EXPECT_EQ(first.status, 1) << first.out;
  EXPECT_EQ(dir_.read("ZFX.TMP"), "SLOW.ZIP");
  EXPECT_EQ(dir_.read(log_name()), log_line("SLOW.ZIP", "COMUNICA/PRGPACK.DOC"));
  EXPECT_EQ(archives_in("ARC"), std::vector<std::string>{"SLOW.ZIP"});
}

// The rows also show the order of the checks: a bad archive name is reported even when the target
// "x" does not exist. Folders and hidden files count as missing targets. Messages quote names in
// upper case, but the byte 0x8A stays as it is. The last row passes each single name limit and
// fails on the command tail, 136 characters where 126 is the most.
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
    // Checked after every row, which also makes sure that the next one starts from the same
    // folder.
    expect_nothing_written();
  }
}

// The pattern is compared with the files really present, without regard to letter case:
// comunica/Zfx.Exe is found by "*.*" and reported as ZFX.EXE. One protected match is enough to
// refuse the whole pattern.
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
  // "*.txt" matches zfx.cfg.txt, whose full name is not protected.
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
  // The mark stands before a comment, before a plain folder name and before an opening quote. All
  // three files must give the same folder ARC and password "secret", the last two with CR LF line
  // ends as well.
  for (const std::string& config :
       {"\xEF\xBB\xBF" + std::string(kConfig), std::string("\xEF\xBB\xBF") + "ARC\r\nsecret\r\nN0CALL\r\n",
        std::string("\xEF\xBB\xBF") + "\"ARC\"\r\n\"secret\" the password\r\nN0CALL\r\n"}) {
    dir_.write("ZFX.CFG", config);
    ::unlink(dir_.file("ZFX.TMP").c_str());
    RunOutput r = create("prova", "comunica/prgpack.doc");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(dir_.read("ARGS.TXT"),
              std::string(build().binary) + "\nARC/PROVA\nCOMUNICA/PRGPACK.DOC\n--password-fd\npipe: secret\n");
    // The kill reads the same settings, so it must skip the mark too to find the archive folder.
    EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/PROVA.ZIP cancellato.\r\n");
  }
}

TEST_P(CommandTest, KillRefusesSettingsInUtf16AndDeletesNothing) {
  // Record and archive are written by hand because a create would refuse these settings.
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
    // The last character differs from the rest, so a password cut short by even one character
    // shows up. Its lower case also shows that the password, unlike the names, is not upper-cased.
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
  // The 79-character password of the last round is still in ZFX.CFG. With this target the tail is
  // exactly 126 long, so the command gets past the length check and fails only because the file is
  // missing. One more X makes 127, and the length is reported instead.
  EXPECT_EQ(create("prova", fits).out, "\r\nIl file " + fits + " non esiste!\r\n");
  RunOutput r = create("prova", fits + "X");
  EXPECT_EQ(r.out, "Errore, nome del file troppo lungo!\r\n");
  EXPECT_EQ(r.status, 0);
}

TEST_P(CommandTest, ArchiverThatCannotBeStartedKeepsTheLogLineAndTheRecord) {
  // No ARC/OLD.ZIP exists, so this record does not block the create; it is there to show that a
  // failed start does not replace it.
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
  // The copy is started under its own path, so that the folder searched beside the program is pg,
  // which holds no archiver.
  args[0] = dir_.file("pg/zfx");
  r = run_program_in(dir_.path(), args[0], args, {"PATH=" + bin_});
  EXPECT_EQ(r.out, expected);
  // Both attempts are in the log, because the line is written before the archiver is started and
  // is not taken back when the start fails.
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
      // No archive was made, so there is nothing for the kill below to clear away.
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.label << ": " << r.out;
    EXPECT_EQ(dir_.read("WHO.TXT"), c.started + "\n") << c.label;
    // Removes the archive and its record so that the next row starts without them.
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
    // An archive the failed archiver placed all the same does not stay
    // beside the report that it was not made.
    EXPECT_FALSE(dir_.exists("ARC/PROVA.ZIP")) << env[0];
  }
  // The same name as the recorded archive: replaced by nothing, it goes
  // with its record.
  dir_.write("ZFX.TMP", "PROVA.ZIP");
  dir_.write("ARC/PROVA.ZIP", "the earlier archive");
  RunOutput r = create("prova", "comunica/prgpack.doc", {"FAKE_OLDZIP_STATUS=1"});
  EXPECT_EQ(r.out, kFakeOutput + std::string("\r\nErrore, il file ARC/PROVA.ZIP non e' stato creato!\r\n"));
  EXPECT_FALSE(dir_.exists("ARC/PROVA.ZIP"));
  EXPECT_FALSE(dir_.exists("ZFX.TMP"));
}

// ZFX K deletes the archive's namesake in the working folder too: a file
// there before the create (the sysop's own BACKUP.ZIP) made ZFX K delete it
// without a word.
TEST_P(CommandTest, CreateIsRefusedWhileTheWorkingFolderHoldsTheArchivesNamesake) {
  struct Case {
    const char* label;
    std::string dir_line;  // the archive folder
    const char* namesake;  // what lies in the working folder, nullptr none
    bool refused;
  } cases[] = {
      {"the sysop's own file", "ARC/", "BACKUP.ZIP", true},
      {"in another letter case", "ARC/", "backup.zip", true},
      {"a folder of that name", "ARC/", "BACKUP.ZIP/", true},
      {"none", "ARC/", nullptr, false},
      // the working folder is the archive folder: the namesake is the
      // archive itself, which the archiver replaces
      {"the archive itself", "", "BACKUP.ZIP", false},
      {"the archive itself, by another path", "./", "BACKUP.ZIP", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_.file("BACKUP.ZIP"));
    std::filesystem::remove_all(dir_.file("backup.zip"));
    for (const char* name : {"ARC/BACKUP.ZIP", "ZFX.TMP", "ARGS.TXT"}) ::unlink(dir_.file(name).c_str());
    ::unlink(dir_.file(log_name()).c_str());
    dir_.write("ZFX.CFG", c.dir_line + "\nsecret\nN0CALL\n");
    std::string namesake = c.namesake ? c.namesake : "";
    if (!namesake.empty() && namesake.back() == '/') dir_.mkdir(namesake.substr(0, namesake.size() - 1));
    else if (!namesake.empty()) dir_.write(namesake, "the sysop's own backup");
    RunOutput r = create("backup", "comunica/prgpack.doc");
    if (c.refused) {
      EXPECT_EQ(r.out,
                "Errore, c'e' gia' il file BACKUP.ZIP nella directory di lavoro: scegli un altro nome!\r\n")
          << c.label;
      EXPECT_EQ(r.status, 0) << c.label;
      expect_nothing_written();
      if (namesake.back() != '/') { EXPECT_EQ(dir_.read(namesake), "the sysop's own backup") << c.label; }
      EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "Nessun file da cancellare!\r\n") << c.label;
      EXPECT_TRUE(dir_.exists(c.namesake)) << c.label;
    } else {
      EXPECT_EQ(r.status, 1) << c.label << ": " << r.out;
      EXPECT_EQ(dir_.read("ZFX.TMP"), "BACKUP.ZIP") << c.label;
    }
  }
}

// ZFX K whose delete of the archive fails (here: an archive folder the ZFX
// user may not change; on Windows: the archive held open) printed nothing
// and deleted the record: the archive stayed in the download folder out of
// every ZFX K's reach.
TEST_P(CommandTest, KillThatCannotDeleteTheArchiveKeepsItsRecord) {
  dir_.write("ZFX.TMP", "PROVA.ZIP");
  dir_.write("ARC/PROVA.ZIP", "archive");
  dir_.write("PROVA.ZIP", "the host's copy");
  const bool root = ::geteuid() == 0;
  // Root may change any folder: ZFX then runs as nobody, in a working
  // folder of nobody's, with an archive folder of root's.
  auto run = [&](const Words& words) {
    std::vector<std::string> args = host_args(build(), "N0CALL", "0", words);
    return root ? run_program_as(kNobody, dir_.path(), args[0], args, {"PATH=" + bin_})
                : run_program_in(dir_.path(), args[0], args, {"PATH=" + bin_});
  };
  auto kill = [&] { return run({"K"}); };
  if (root) {
    for (const char* name : {"", "ZFX.CFG", "ZFX.TMP", "PROVA.ZIP"})
      ASSERT_EQ(::chown(dir_.file(name).c_str(), kNobody, kNobody), 0) << name;
  }
  ASSERT_EQ(::chmod(dir_.file("ARC").c_str(), 0555), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    RunOutput r = kill();
    EXPECT_EQ(r.out, "Errore, il file ARC/PROVA.ZIP non e' stato cancellato: riprova con ZFX K!\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(dir_.exists("ARC/PROVA.ZIP"));
    EXPECT_EQ(dir_.read("ZFX.TMP"), "PROVA.ZIP");
    // Another name stays refused while the archive is there.
    EXPECT_EQ(run({"other", "comunica/other.doc"}).out,
              "Errore, c'e' ancora il file ARC/PROVA.ZIP: cancellalo prima con il comando ZFX K!\r\n");
  }
  ASSERT_EQ(::chmod(dir_.file("ARC").c_str(), 0777), 0);
  RunOutput r = kill();
  EXPECT_EQ(r.out, "File ARC/PROVA.ZIP cancellato.\r\n");
  EXPECT_FALSE(dir_.exists("ARC/PROVA.ZIP"));
  EXPECT_FALSE(dir_.exists("PROVA.ZIP"));
  EXPECT_FALSE(dir_.exists("ZFX.TMP"));
}

// A create killed before its record was written leaves the note of its
// archive in the lock file: the next command takes that archive back,
// unless the record names it. A note cut short names nothing.
TEST_P(CommandTest, ArchiveOfAKilledCreateIsTakenBackByTheNextCommand) {
  struct Case {
    const char* label;
    std::string note;
    const char* record;  // nullptr: none
    Words next;          // the next command's words; counter 1 when none
    bool taken_back;
  } cases[] = {
      {"by a fetch", "LOST.ZIP\r\nARC/LOST.ZIP\r\n", nullptr, {}, true},
      {"by ZFX K", "LOST.ZIP\r\nARC/LOST.ZIP\r\n", "PROVA.ZIP", {"K"}, true},
      {"by a create", "LOST.ZIP\r\nARC/LOST.ZIP\r\n", nullptr, {"prova", "comunica/other.doc"}, true},
      {"the recorded one stays", "LOST.ZIP\r\nARC/LOST.ZIP\r\n", "lost.zip", {}, false},
      {"a note cut short", "LOST.ZIP\r\nARC/LOST.ZI", nullptr, {}, false},
      {"a note of another name", "LOST.ZIP\r\nARC/OTHER.ZIP\r\n", nullptr, {}, false},
      {"a note that leads out", "..\r\nARC/..\r\n", nullptr, {}, false},
  };
  for (const Case& c : cases) {
    for (const char* name : {"ARC/LOST.ZIP", "ARC/OTHER.ZIP", "ARC/PROVA.ZIP", "ZFX.TMP"})
      ::unlink(dir_.file(name).c_str());
    dir_.write("ARC/LOST.ZIP", "made, never recorded");
    dir_.write("ARC/OTHER.ZIP", "another");
    dir_.write("ZFX.LCK", c.note, 0600);
    if (c.record) dir_.write("ZFX.TMP", c.record);
    RunOutput r = call("N0CALL", c.next.empty() ? "1" : "0", c.next);
    EXPECT_EQ(dir_.exists("ARC/LOST.ZIP"), !c.taken_back) << c.label << ": " << r.out;
    EXPECT_TRUE(dir_.exists("ARC/OTHER.ZIP")) << c.label;
    EXPECT_EQ(dir_.read("ZFX.LCK"), "") << c.label;
  }
}

// The folder's lock was a flock on the working folder, which any user who
// may read the folder can hold: every create and ZFX K waited as long as
// that user liked, printing nothing, and the whole BBS with it.
TEST_P(CommandTest, LockThatAnotherUserCannotHold) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as the user nobody";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  {
    // The old lock, held by nobody: it no longer counts.
    HeldByNobody folder_lock(dir_.path(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(folder_lock.held());
    RunOutput r = create("prova", "comunica/prgpack.doc");
    EXPECT_EQ(r.status, 1) << r.out;
    // The lock file the create made: nobody cannot even open it.
    struct stat st;
    ASSERT_EQ(::lstat(dir_.file("ZFX.LCK").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    HeldByNobody lock_file(dir_.file("ZFX.LCK"), O_RDONLY);
    EXPECT_FALSE(lock_file.held());
    EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/PROVA.ZIP cancellato.\r\n");
  }
  {
    // A lock file made by hand readable by all, opened and held by nobody
    // before ZFX came: the wait is bounded and ends in a clear refusal,
    // and from then on the file is its owner's alone.
    dir_.write("ZFX.LCK", "", 0644);
    for (const char* name : {"ARGS.TXT", "ZFX.TMP"}) ::unlink(dir_.file(name).c_str());
    ::unlink(dir_.file(log_name()).c_str());
    HeldByNobody lock_file(dir_.file("ZFX.LCK"), O_RDONLY);
    ASSERT_TRUE(lock_file.held());
    RunOutput r = create("prova", "comunica/prgpack.doc");
    EXPECT_EQ(r.out, "Errore, ZFX e' occupato in un altro collegamento: riprova fra poco!\r\n");
    EXPECT_EQ(r.status, 0);
    expect_nothing_written();
    struct stat st;
    ASSERT_EQ(::lstat(dir_.file("ZFX.LCK").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(create("prova", "comunica/prgpack.doc").status, 1);
  ASSERT_EQ(call("N0CALL", "0", {"K"}).status, 0);
  // A lock file of another user's: refused, not used.
  ASSERT_EQ(::chown(dir_.file("ZFX.LCK").c_str(), kNobody, kNobody), 0);
  for (const char* name : {"ARGS.TXT", "ZFX.TMP"}) ::unlink(dir_.file(name).c_str());
  ::unlink(dir_.file(log_name()).c_str());
  RunOutput r = create("prova", "comunica/prgpack.doc");
  EXPECT_EQ(r.out, "Errore in apertura del file ZFX.LCK!\r\n");
  expect_nothing_written();
  // Root by hand in a working folder of the BBS's user (nobody here): the
  // lock file is that user's, taken as it is, and made so when missing.
  ASSERT_EQ(::chown(dir_.path().c_str(), kNobody, kNobody), 0);
  for (bool made_before : {true, false}) {
    if (!made_before) { ASSERT_EQ(::unlink(dir_.file("ZFX.LCK").c_str()), 0); }
    r = create("prova", "comunica/prgpack.doc");
    EXPECT_EQ(r.status, 1) << r.out;
    struct stat st;
    ASSERT_EQ(::lstat(dir_.file("ZFX.LCK").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/PROVA.ZIP cancellato.\r\n");
  }
}

TEST_P(CommandTest, LockFileThatIsNoPlainFileIsRefused) {
  struct Case {
    const char* label;
    std::function<void()> make;
  } cases[] = {
      {"a link to a file", [&] { ASSERT_EQ(::symlink("comunica/other.doc", dir_.file("ZFX.LCK").c_str()), 0); }},
      {"a dangling link", [&] { ASSERT_EQ(::symlink("nowhere", dir_.file("ZFX.LCK").c_str()), 0); }},
      {"a second name of a file", [&] { ASSERT_EQ(::link(dir_.file("comunica/other.doc").c_str(),
                                                         dir_.file("ZFX.LCK").c_str()), 0); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(dir_.file("ZFX.LCK").c_str(), 0600), 0); }},
      {"a folder", [&] { dir_.mkdir("ZFX.LCK"); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_.file("ZFX.LCK"));
    c.make();
    for (const Words& words : {Words{"prova", "comunica/prgpack.doc"}, Words{"K"}}) {
      RunOutput r = call("N0CALL", "0", words);
      EXPECT_EQ(r.out, "Errore in apertura del file ZFX.LCK!\r\n") << c.label;
      EXPECT_EQ(r.status, 0);
      expect_nothing_written();
    }
    EXPECT_EQ(dir_.read("comunica/other.doc"), "other") << c.label;
    EXPECT_FALSE(dir_.exists("nowhere")) << c.label;
  }
}

TEST_P(CommandTest, LogThatCannotBeWrittenStopsBeforeTheArchiver) {
  // A directory in the place of the log makes the open fail even for root, which file permissions
  // would not do.
  dir_.mkdir(log_name());
  RunOutput r = create("prova", "comunica/prgpack.doc");
  EXPECT_EQ(r.out, "Errore in scrittura del file " + log_name() + "!\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir_.exists("ARGS.TXT"));
}

TEST_P(CommandTest, LogThatIsAPipeWithoutReaderIsReportedNotWaitedFor) {
  // Opening a pipe for writing normally blocks until a reader appears, so without care the create
  // would hang here instead of reporting the error.
  ASSERT_EQ(::mkfifo(dir_.file(log_name()).c_str(), 0644), 0);
  RunOutput r = create("prova", "comunica/prgpack.doc");
  EXPECT_EQ(r.out, "Errore in scrittura del file " + log_name() + "!\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir_.exists("ARGS.TXT"));
}

TEST_P(CommandTest, LogLinkedToDevNullIsWritten) {
  // The log need not be a regular file: a device that takes the whole line is good enough.
  ASSERT_EQ(::symlink("/dev/null", dir_.file(log_name()).c_str()), 0);
  EXPECT_EQ(create("prova", "comunica/prgpack.doc").status, 1);
  EXPECT_EQ(dir_.read("ZFX.TMP"), "PROVA.ZIP");
}

TEST_P(CommandTest, RecordThatCannotBeWrittenTakesTheArchiveBack) {
  // The directory makes writing the record fail only after the archiver has run. The archive must
  // then go again, since without a record no kill could find it.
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
  // The two names differ where the settings use a backslash: ZFX keeps it in what it prints and
  // passes on, while on disk it acts as a separator. A separator is added only if the line names
  // an existing folder, so "ARC" gives ARC/PROVA.ZIP but "AR" gives ARPROVA.ZIP. An empty line
  // means the working directory.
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
    // The folder is not in the record, so the kill has to work out the same path from the settings
    // as the create did.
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
  // The namesake in the working directory and the record are deleted even though the archive is
  // missing. Nothing is printed, because the message belongs to the archive.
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
  // The exact spelling ZFX.TMP is preferred. Once it is gone, the next kill finds zfx.tmp and
  // works through that one.
  EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/PROVA.ZIP cancellato.\r\n");
  EXPECT_FALSE(dir_.exists("ZFX.TMP"));
  EXPECT_TRUE(dir_.exists("zfx.tmp"));
  EXPECT_EQ(call("N0CALL", "0", {"K"}).out, "File ARC/OTHER.ZIP cancellato.\r\n");
  EXPECT_FALSE(dir_.exists("zfx.tmp"));
}

// A record that names no valid archive is deleted along with the refusal. It stays when the caller
// is unknown or the path is too long, where the record itself is good. The row with "../" also
// checks that a record cannot lead the kill out of the archive folder.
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
    // Neither the archive nor its namesake may be touched in any row, whatever happens to the
    // record.
    EXPECT_TRUE(dir_.exists("ARC/PROVA.ZIP"));
    EXPECT_TRUE(dir_.exists("PROVA.ZIP"));
    EXPECT_TRUE(dir_.exists("comunica/prgpack.doc"));
    EXPECT_EQ(dir_.exists("ZFX.TMP"), c.record_stays);
  }
}

TEST_P(CommandTest, FollowUpWithABadRecordFetchesNothing) {
  // The recorded name would become part of the "yd" command handed to the BBS, so a follow-up
  // checks it again instead of relying on the create that wrote it.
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
  // The old entry has to go first, because mkfifo and symlink both fail on a name that exists.
  const std::string path = dir.file(name);
  ::unlink(path.c_str());
  int made = kind == "pipe"     ? ::mkfifo(path.c_str(), 0644)
             : kind == "device" ? ::symlink("/dev/zero", path.c_str())
                                : ::symlink("ARC", path.c_str());
  // A failed assertion here leaves only this helper; the calling test is marked as failed but
  // carries on.
  ASSERT_EQ(made, 0) << kind;
}

TEST_P(CommandTest, RecordThatIsNoRegularFileIsInvalid) {
  // A pipe would hold the open for ever, /dev/zero would be read until
  // memory runs out.
  for (const char* kind : {"pipe", "device", "folder link"}) {
    // The empty word stands for a follow-up call, "K" for a kill, so both readers of the record
    // are covered. The entry is made anew each time because a kill can delete an invalid record.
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
  // Create and kill both need the settings, and both must report them as missing rather than wait
  // on the pipe or read the device without end.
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
  // A link is followed and judged by what it leads to, so a link to a regular file is accepted
  // where one to a device or a folder is not. The relative target is resolved from the folder that
  // holds the link.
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
  // Stretches the file to 512 MiB of zero bytes after a valid name, so a reader that looked only
  // at the start would accept it.
  ASSERT_EQ(::ftruncate(fd, 512 << 20), 0);  // sparse: no disk space taken
  ::close(fd);
  RunOutput r = call("N0CALL", "1", {});
  EXPECT_EQ(r.out, "Nessun file da prelevare!\r\n");
  EXPECT_EQ(r.status, 0);
  // The bound is 256 MiB in KiB, half the size of the record: holding the whole file in memory
  // would exceed it.
  EXPECT_LT(r.peak_kib, 256 << 10) << "the whole record was read";
}

// A follow-up takes the name from the record alone, so it must still work after the settings have
// been removed.
TEST_P(CommandTest, FollowUpNeedsNoSettings) {
  ::unlink(dir_.file("ZFX.CFG").c_str());
  dir_.write("ZFX.TMP", "ABCDEFGH.ZIP");
  EXPECT_EQ(call("N0CALL", "1", {}).out, "yd ABCDEFGH.ZIP\r\n");
}

// The build's name becomes the end of each test name, so a failure tells which program it came
// from. googletest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Builds, CommandTest, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
