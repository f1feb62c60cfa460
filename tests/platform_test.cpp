// The platform layer against scratch folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/text.h"
#include "platform/files.h"
#include "platform/program.h"
#include "test_util.h"

namespace {

// Runs in a fresh scratch folder as the working directory.
using PlatformTest = InScratchDir;

// Nine entries go into the folder and four come back. The name must match the pattern without
// regard to case, and the entry must be a regular file, directly or through a link.
TEST_F(PlatformTest, FindsOnlyOrdinaryFilesWithoutRegardToCase) {
  dir_.mkdir("Comunica");
  dir_.write("Comunica/prgpack.doc", "a");
  dir_.write("Comunica/README.DOC", "b");
  dir_.write("Comunica/locked.doc", "c", 0444);
  dir_.write("Comunica/.hidden.doc", "d");
  dir_.write("Comunica/note.txt", "e");
  dir_.mkdir("Comunica/folder.doc");
  // A FIFO matches "*.DOC" by name, so only a check of the entry's type can keep it out.
  ASSERT_EQ(::mkfifo(dir_.file("Comunica/pipe.doc").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("prgpack.doc", dir_.file("Comunica/link.doc").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir_.file("Comunica/dangling.doc").c_str()), 0);

  std::vector<std::string> names;
  // The whole path upper-cased, with DOS separators, as ZFX hands it on.
  for (const auto& f : platform::find_ordinary_files(upper_cased(dir_.path()) + "\\COMUNICA\\*.DOC"))
    names.push_back(f.name);
  // Byte order puts "R" (0x52) before any lower-case letter, then "link" before "locked". A
  // read-only file still counts, and so does a link that leads to a regular file; the dangling
  // link leads to none.
  EXPECT_EQ(names, (std::vector<std::string>{"README.DOC", "link.doc", "locked.doc", "prgpack.doc"}));
  EXPECT_EQ(platform::find_ordinary_files("COMUNICA/PRGPACK.DOC").size(), 1u);
  EXPECT_TRUE(platform::find_ordinary_files("COMUNICA").empty());
  EXPECT_TRUE(platform::find_ordinary_files("COMUNICA/").empty());
  // A dot file stays out even when its full name is asked for, not just under a wildcard.
  EXPECT_TRUE(platform::find_ordinary_files("COMUNICA/.HIDDEN.DOC").empty());
  EXPECT_TRUE(platform::find_ordinary_files("NOWHERE/*.*").empty());
  EXPECT_TRUE(platform::find_ordinary_files("C:\\COMUNICA\\*.*").empty());
}

TEST_F(PlatformTest, ResolutionPrefersTheExactNameThenByteOrder) {
  // The scratch folder must be on a file system that tells case apart, or these three writes would
  // land in one file.
  dir_.write("abc", "1");
  dir_.write("ABC", "2");
  dir_.write("Abc", "3");
  EXPECT_EQ(platform::resolve_existing("abc"), "abc");
  EXPECT_EQ(platform::resolve_existing("aBc"), "ABC");  // "ABC" < "Abc" < "abc"
  EXPECT_EQ(platform::resolve_existing("nothing"), std::nullopt);
  EXPECT_EQ(platform::resolve_existing("X:abc"), std::nullopt);
  EXPECT_EQ(platform::resolve_for_create("ABC"), "ABC");
  EXPECT_EQ(platform::resolve_for_create("new.TXT"), "new.TXT");
  // Only the last component may be new; a missing folder before it gives no result.
  EXPECT_EQ(platform::resolve_for_create("missing/new.txt"), std::nullopt);
  dir_.mkdir("Sub");
  // ".." is kept rather than folded away, and "sub" after it is matched afresh to the stored
  // "Sub". "x" need not exist.
  EXPECT_EQ(platform::resolve_for_create("SUB\\..\\sub\\x"), "Sub/../Sub/x");
}

TEST_F(PlatformTest, DeleteRemovesOneFileAndReportsIt) {
  dir_.write("zfx.tmp", "x");
  EXPECT_TRUE(platform::delete_file("ZFX.TMP"));
  EXPECT_FALSE(dir_.exists("zfx.tmp"));
  EXPECT_FALSE(platform::delete_file("ZFX.TMP"));
  dir_.write("a1", "x");
  EXPECT_FALSE(platform::delete_file("A?"));  // no pattern is expanded
  EXPECT_TRUE(dir_.exists("a1"));
}

TEST_F(PlatformTest, ProgramSearchOrder) {
  const std::string saved_path = std::getenv("PATH");
  dir_.mkdir("p1");
  dir_.mkdir("p2");
  dir_.mkdir("p1/OLDZIP");  // a folder does not count
  dir_.write("p1/oldzip.exe", "#!/bin/sh\n", 0755);
  dir_.write("p1/OldZip.com", "#!/bin/sh\n", 0755);
  dir_.write("p2/oldzip", "#!/bin/sh\n", 0755);
  ::setenv("PATH", (dir_.path() + "/p1:" + dir_.path() + "/p2").c_str(), 1);
  // Both p1 files match without regard to case, and ".com" goes before ".exe".
  EXPECT_EQ(platform::find_program("OLDZIP"), dir_.path() + "/p1/OldZip.com");
  ::unlink(dir_.file("p1/OldZip.com").c_str());
  // The order of folders outranks the extension: p1's ".exe" is taken before p2's bare "oldzip".
  EXPECT_EQ(platform::find_program("OLDZIP"), dir_.path() + "/p1/oldzip.exe");
  dir_.write("OLDZIP", "#!/bin/sh\n", 0755);  // the working directory comes first
  EXPECT_EQ(platform::find_program("OLDZIP"), "./OLDZIP");
  ::setenv("PATH", "", 1);
  ::unlink(dir_.file("OLDZIP").c_str());
  // Last, the folder of the running program (this test's, where the build
  // puts oldzip); a name that is nowhere is not found.
  char self[4096];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(length, 0);
  const std::string folder = std::string(self, static_cast<size_t>(length)).substr(
      0, std::string(self, static_cast<size_t>(length)).rfind('/') + 1);
  EXPECT_EQ(platform::find_program("OLDZIP"), folder + "oldzip");
  EXPECT_EQ(platform::find_program("NOSUCHARC"), std::nullopt);
  ::setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(PlatformTest, ChildStartTellsNotStartedFromRan) {
  dir_.write("exit3", "#!/bin/sh\nexit 3\n", 0755);
  // The shell sends itself SIGKILL, which it can't catch, so it ends by a signal and leaves no
  // exit code.
  dir_.write("killed", "#!/bin/sh\nkill -9 $$\n", 0755);
  dir_.write("noexec", "#!/bin/sh\nexit 0\n", 0644);
  // Executable by its mode but in no format the kernel can load. It must count as not started, not
  // be handed to a shell as a script.
  dir_.write("garbage", "\x01\x02 not a program", 0755);
  auto r = platform::run_program("./exit3", {"x"});
  EXPECT_EQ(r.how, platform::RunResult::kExited);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(platform::run_program("./killed", {"x"}).how, platform::RunResult::kKilled);
  EXPECT_EQ(platform::run_program("./noexec", {"x"}).how, platform::RunResult::kNotStarted);
  EXPECT_EQ(platform::run_program("./garbage", {"x"}).how, platform::RunResult::kNotStarted);
  EXPECT_EQ(platform::run_program("./absent", {"x"}).how, platform::RunResult::kNotStarted);
}

TEST_F(PlatformTest, ReadTellsNotFoundFromError) {
  std::string content;
  EXPECT_EQ(platform::read_file("none", 100, &content).code, platform::Status::kNotFound);
  dir_.mkdir("folder");
  EXPECT_EQ(platform::read_file("folder", 100, &content).code, platform::Status::kError);
  // The length is given because a plain literal would end at the zero byte; the read must carry
  // all three bytes.
  dir_.write("f", std::string("a\0b", 3));
  EXPECT_EQ(platform::read_file("F", 100, &content).code, platform::Status::kOk);
  EXPECT_EQ(content, std::string("a\0b", 3));
}

TEST_F(PlatformTest, ReadStopsAtItsLimit) {
  dir_.write("big", std::string(10000, 'x') + "end");
  std::string content;
  // The file holds 10003 bytes. Reaching the limit is no error: the first 5000 come back with kOk.
  EXPECT_EQ(platform::read_file("big", 5000, &content).code, platform::Status::kOk);
  EXPECT_EQ(content, std::string(5000, 'x'));
  EXPECT_EQ(platform::read_file("big", 10003, &content).code, platform::Status::kOk);
  // A limit equal to the size yields the whole file. The earlier 5000 bytes in content must be
  // replaced, as appending would give 15003.
  EXPECT_EQ(content.size(), 10003u);
}

}  // namespace
