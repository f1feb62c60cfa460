// The create and kill commands of the Windows build, under Wine where the
// platform matters: the working folder's lock (ZFX.LCK), creates at once,
// an archive held open while ZFX K deletes it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "files/preparation_note.h"
#include "platform/files.h"
#include "test_util.h"
#include "windows/test_util_windows.h"

namespace {

using Words = std::vector<std::string>;
using namespace std::chrono_literals;

std::wstring wide_path(const std::string& path) { return std::filesystem::path(path).wstring(); }

class WindowsCommandTest : public InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    bin_ = write_fake_archiver(dir_);
    std::replace(bin_.begin(), bin_.end(), '/', '\\');
    dir_.write("ZFX.CFG", "ARC\\\nsegreto\nN0CALL\n");
    dir_.mkdir("ARC");
    dir_.write("NOTE.TXT", "note");
  }
  RunOutput call(const std::string& counter, const Words& words, Words env = {}) {
    env.push_back("PATH=" + bin_);
    return run_program_in(dir_.path(), kTstHost.binary, host_args(kTstHost, "N0CALL", counter, words), env);
  }
  std::vector<std::string> archives() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file("ARC")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string bin_;
};

TEST_F(WindowsCommandTest, FolderLockWaitIsBoundedAndTheNoteReadable) {
  {
    platform::FolderLock holder;
    ASSERT_TRUE(holder.lock(dir_.path(), 1s).ok());
    ASSERT_TRUE(holder.write_note(format_preparation_note({"PROVA.ZIP", "ARC\\PROVA.ZIP"})).ok());
    platform::FolderLock waiter;
    EXPECT_FALSE(waiter.lock(dir_.path(), 200ms).ok());
    EXPECT_TRUE(waiter.busy());
    std::string note;
    ASSERT_TRUE(waiter.read_note(kMaxPreparationNote, &note).ok());
    EXPECT_EQ(note, "PROVA.ZIP\r\nARC\\PROVA.ZIP\r\n");
    // A create meanwhile is refused naming the archive in preparation.
    RunOutput r = call("0", {"altro", "note.txt"});
    EXPECT_EQ(r.out, "Errore, il file ARC\\PROVA.ZIP e' in preparazione: riprova fra poco!\r\n");
    EXPECT_FALSE(dir_.exists("ARGS.TXT"));
    ASSERT_TRUE(holder.write_note("").ok());
  }
  platform::FolderLock next;
  EXPECT_TRUE(next.lock(dir_.path(), 1s).ok());
}

// Creates of different names at once: exactly one is made and pending, the
// archive folder holds it alone, and ZFX K leaves it empty.
TEST_F(WindowsCommandTest, OverlappingCreatesLeaveExactlyOneArchivePending) {
  struct Case {
    int creates, archiver_ms, rounds;
  } cases[] = {{2, 0, 3}, {8, 30, 3}};
  for (const Case& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      std::vector<RunOutput> outs(c.creates);
      std::vector<std::thread> runs;
      for (int i = 0; i < c.creates; ++i)
        runs.emplace_back([&, i] {
          outs[i] = call("0", {"N" + std::to_string(i), "note.txt"},
                         {"FAKE_OLDZIP_SLEEP_MS=" + std::to_string(c.archiver_ms)});
        });
      for (std::thread& run : runs) run.join();
      std::vector<std::string> made;
      for (int i = 0; i < c.creates; ++i) {
        if (outs[i].status == 1) made.push_back("N" + std::to_string(i) + ".ZIP");
        else EXPECT_EQ(outs[i].out.compare(0, 7, "Errore,"), 0) << outs[i].out;
      }
      ASSERT_EQ(made.size(), 1u) << c.creates << " creates, round " << round;
      EXPECT_EQ(dir_.read("ZFX.TMP"), made[0]);
      EXPECT_EQ(archives(), std::vector<std::string>{made[0]});
      EXPECT_EQ(call("0", {"K"}).out, "File ARC\\" + made[0] + " cancellato.\r\n");
      EXPECT_EQ(archives(), std::vector<std::string>{});
    }
  }
}

// ZFX K while the archive is open in another program (a download in
// progress, a virus scanner) printed nothing and deleted the record: the
// archive stayed in the download folder out of every ZFX K's reach.
TEST_F(WindowsCommandTest, KillOfAnArchiveHeldOpenKeepsItsRecord) {
  ASSERT_EQ(call("0", {"prova", "note.txt"}).status, 1);
  HANDLE held = ::CreateFileW(wide_path(dir_.file("ARC/PROVA.ZIP")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  RunOutput r = call("0", {"K"});
  EXPECT_EQ(r.out, "Errore, il file ARC\\PROVA.ZIP non e' stato cancellato: riprova con ZFX K!\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir_.read("ZFX.TMP"), "PROVA.ZIP");
  EXPECT_EQ(call("0", {"altro", "note.txt"}).out,
            "Errore, c'e' ancora il file ARC\\PROVA.ZIP: cancellalo prima con il comando ZFX K!\r\n");
  ::CloseHandle(held);
  EXPECT_EQ(call("0", {"K"}).out, "File ARC\\PROVA.ZIP cancellato.\r\n");
  EXPECT_FALSE(dir_.exists("ARC/PROVA.ZIP"));
  EXPECT_FALSE(dir_.exists("ZFX.TMP"));
}

// On Windows the BBS's own folder is the working folder: a create named
// BACKUP with the sysop's BACKUP.ZIP there made ZFX K delete it.
TEST_F(WindowsCommandTest, CreateIsRefusedWhileTheWorkingFolderHoldsTheArchivesNamesake) {
  dir_.write("BACKUP.ZIP", "the sysop's own");
  RunOutput r = call("0", {"backup", "note.txt"});
  EXPECT_EQ(r.out, "Errore, c'e' gia' il file BACKUP.ZIP nella directory di lavoro: scegli un altro nome!\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir_.exists("ARGS.TXT"));
  EXPECT_FALSE(dir_.exists("TSTHOST.LOG"));
  EXPECT_EQ(dir_.read("BACKUP.ZIP"), "the sysop's own");
}

// ZFX killed while its archiver runs: the archiver holds the turn until it
// has ended too, and the next command then takes back the archive that no
// record names.
TEST_F(WindowsCommandTest, ArchiverOfAKilledZfxKeepsTheTurnUntilItEnds) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"PATH", wide_path(bin_).c_str()));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"FAKE_OLDZIP_SLEEP_MS", L"3000"));
  std::wstring line = wide_path(windows_command_line(host_args(kTstHost, "N0CALL", "0", {"lost", "note.txt"})));
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(wide_path(kTstHost.binary).c_str(), line.data(), nullptr, nullptr, FALSE,
                               DETACHED_PROCESS, nullptr, wide_path(dir_.path()).c_str(), &info, &process));
  ::SetEnvironmentVariableW(L"FAKE_OLDZIP_SLEEP_MS", nullptr);
  for (int i = 0; i < 1000 && !dir_.exists("ARGS.TXT"); ++i) ::Sleep(10);
  ASSERT_TRUE(dir_.exists("ARGS.TXT"));
  ::TerminateProcess(process.hProcess, 9);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  // The archiver still runs: the turn is not to be had.
  platform::FolderLock turn;
  EXPECT_FALSE(turn.lock(dir_.path(), 300ms).ok());
  EXPECT_TRUE(turn.busy());
  // Once it has placed its archive and ended, the next command takes it back.
  for (int i = 0; i < 1000 && !dir_.exists("ARC/LOST.ZIP"); ++i) ::Sleep(10);
  RunOutput r = call("1", {});
  EXPECT_EQ(r.out, "Nessun file da prelevare!\r\n");
  EXPECT_EQ(archives(), std::vector<std::string>{});
}

}  // namespace
