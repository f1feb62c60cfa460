// Whole host calls of both built programs: bytes on standard output and the
// exit status, for the calls that the entry itself answers.
#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using Words = std::vector<std::string>;

// What each build prints, written out in full as the host receives it (DOS
// text, code page 437: \xFE is the small square), so that a wrong byte in a
// build's table cannot hide behind the table itself.
struct Texts {
  const char* usage;
  const char* missing_name;
  const char* f_reply;
};
const Texts kTstHostTexts = {
    "ZFX v1.3 [TstH Version] \xFE Prelievo di file compattati per il sysop\r\n"
    "Compattazione e prelievo di un file con PkZip (v1.01).\r\n"
    "- Uso : ZFX <file_zippato> <drive:\\dir\\file_da_prelevare.ext>\r\n"
    "esempio ZFX PROVA D:\\COMUNICA\\PRGPACK.DOC\r\n\r\n",
    "ZFX v1.3 [TstH Version] \xFE Prelievo di file compattati per il sysop\r\n"
    "Errore, manca un nome del file! Sono ammesse anche le Wildcard tipo *.*\r\n"
    "esempio ZFX PROVA D:\\COMUNICA\\*.DOC\r\n\r\n",
    "Ritorno al PMS...\r\n",
};
const Texts kFbbTexts = {
    "ZFX v1.3 [FBB Version] \xFE  Prelievo di file compattati per il sysop\r\n"
    "Compattazione e prelievo di un file con PkZip (v1.01).\r\n"
    "- Uso : ZFX <file_zippato> <drive:\\dir\\file_da_prelevare.ext>\r\n"
    "esempio ZFX PROVA D:\\COMUNICA\\PRGPACK.DOC\r\n\r\n",
    "ZFX v1.3 [FBB Version] \xFE  Prelievo di file compattati per il sysop\r\n"
    "Errore, manca un nome del file! Sono ammesse anche le Wildcard tipo *.*\a\r\n"
    "esempio ZFX PROVA D:\\COMUNICA\\*.DOC\r\n\r\n",
    "Ritorno al BBS...\r\n",
};

const char kReprompt[] = "Premi ENTER per prelevare il file o F per terminare.\a\r\n";
const char kNothingToFetch[] = "Nessun file da prelevare!\r\n";

class DispatchTest : public ::testing::TestWithParam<const Build*> {
 protected:
  RunOutput call(const std::string& counter, const Words& words) {
    return run_program_in(dir_.path(), GetParam()->binary,
                          host_args(*GetParam(), "TE1SYS", counter, words));
  }
  const BuildVariant& variant() { return *GetParam()->variant; }
  const Texts& texts() { return GetParam() == &kFbb ? kFbbTexts : kTstHostTexts; }
  ScratchDir dir_;
};

TEST_P(DispatchTest, FewerThanTwoArgumentsPrintNothing) {
  for (const Words& args : {Words{GetParam()->binary}, Words{GetParam()->binary, "TE1SYS"}}) {
    RunOutput r = run_program_in(dir_.path(), GetParam()->binary, args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_P(DispatchTest, CallsAnsweredByTheEntry) {
  const Texts& t = texts();
  struct Case {
    const char* counter;
    Words words;
    const char* expected;
    int status;
  } cases[] = {
      {"0", {}, t.usage, 0},
      {"0", {"a", "b", "c"}, t.usage, 0},  // three words: not a create command
      {"0", {"x"}, t.missing_name, 0},
      {"0", {"KILL"}, t.missing_name, 0},
      {"0", {"K1"}, t.missing_name, 0},
      {"0", {"F"}, t.missing_name, 0},
      {"x1", {}, t.usage, 0},     // no digit: a first call
      {"65536", {}, t.usage, 0},  // wraps to 0
      {"-1", {}, "", 0},
      {"-1", {"F"}, "", 0},
      {"+1", {"x"}, kReprompt, 1},
      {"01", {"x"}, kReprompt, 1},
      {"1x", {"x"}, kReprompt, 1},
      {"1", {"a", "b"}, kReprompt, 1},
      {"1", {"f"}, t.f_reply, 0},
      {"1", {"f\r"}, t.f_reply, 0},
      {"2", {"\r"}, kNothingToFetch, 0},
  };
  for (const Case& c : cases) {
    RunOutput r = call(c.counter, c.words);
    std::string label = std::string(c.counter) + " " + (c.words.empty() ? "" : c.words[0]);
    EXPECT_EQ(r.out, c.expected) << label;
    EXPECT_EQ(r.status, c.status) << label;
  }
}

TEST_P(DispatchTest, SingleWordKReachesTheKillCommand) {
  for (const char* word : {"k", "K", "k\r"}) {
    RunOutput r = call("0", {word});
    // Without ZFX.CFG the kill command answers with the settings message.
    EXPECT_EQ(r.out, "File ZFX.CFG not found !\r\n") << word;
    EXPECT_EQ(r.status, 0);
  }
}

TEST_P(DispatchTest, TwoWordsReachTheCreateCommand) {
  RunOutput r = call("0", {"PROVA", "X.DOC"});
  EXPECT_EQ(r.out, "File ZFX.CFG not found !\r\n");
  EXPECT_EQ(r.status, 0);
}

TEST_P(DispatchTest, EmptyReplyAsLoneCrFetchesTheRecordedArchive) {
  dir_.write("ZFX.TMP", "PROVA.ZIP");
  RunOutput r = call("1", {"\r"});
  EXPECT_EQ(r.out, "yd PROVA.ZIP\r\n");
  EXPECT_EQ(r.status, variant().command_status);
}

INSTANTIATE_TEST_SUITE_P(Builds, DispatchTest, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param->name); });

TEST(FbbDispatch, HostArgumentsThreeAndFourChangeNothing) {
  ScratchDir dir;
  for (const Words& host : {Words{"0", "0"}, Words{"x", "-5"}, Words{"K", "PROVA"}}) {
    Words args = {kFbb.binary, "TE1SYS-0", "0", host[0], host[1]};
    RunOutput r = run_program_in(dir.path(), kFbb.binary, args);
    EXPECT_EQ(r.out, kFbbTexts.usage);
    args.push_back("KILL");
    r = run_program_in(dir.path(), kFbb.binary, args);
    EXPECT_EQ(r.out, kFbbTexts.missing_name);
  }
}

TEST(FbbDispatch, IncompleteHostArgumentsGetNoAnswer) {
  ScratchDir dir;
  for (const Words& args : {Words{kFbb.binary, "TE1SYS-0", "0"},
                            Words{kFbb.binary, "TE1SYS-0", "0", "3584"},
                            Words{kFbb.binary, "TE1SYS-0", "1", "3584"}}) {
    RunOutput r = run_program_in(dir.path(), kFbb.binary, args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
