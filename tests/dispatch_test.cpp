// Whole host calls of both built programs: bytes on standard output and the
// exit status, for the calls that the entry itself answers.
#include <gtest/gtest.h>

#include <functional>

#include "test_util.h"

namespace {

using Words = std::vector<std::string>;

std::string usage(const BuildVariant& v) {
  return std::string(v.id_line) +
         "Compattazione e prelievo di un file con PkZip (v1.01).\n"
         "- Uso : ZFX <file_zippato> <drive:\\dir\\file_da_prelevare.ext>\n"
         "esempio ZFX PROVA D:\\COMUNICA\\PRGPACK.DOC\n\n";
}

std::string missing_name(const BuildVariant& v) {
  return std::string(v.id_line) + v.missing_name_line + "esempio ZFX PROVA D:\\COMUNICA\\*.DOC\n\n";
}


const char kReprompt[] = "Premi ENTER per prelevare il file o F per terminare.\a\n";

class DispatchTest : public ::testing::TestWithParam<const Build*> {
 protected:
  RunOutput call(const std::string& counter, const Words& words) {
    return run_program_in(dir_.path(), GetParam()->binary,
                          host_args(*GetParam(), "TE1SYS", counter, words));
  }
  const BuildVariant& variant() { return *GetParam()->variant; }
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
  struct Case {
    const char* counter;
    Words words;
    std::function<std::string(const BuildVariant&)> expected;
    int status;
  } cases[] = {
      {"0", {}, usage, 0},
      {"0", {"a", "b", "c"}, usage, 0},  // three words: not a create command
      {"0", {"KILL"}, missing_name, 0},
      {"0", {"K1"}, missing_name, 0},
      {"0", {"F"}, missing_name, 0},
      {"x1", {}, usage, 0},     // no digit: a first call
      {"65536", {}, usage, 0},  // wraps to 0
      {"-1", {}, [](const BuildVariant&) { return ""; }, 0},
      {"-1", {"F"}, [](const BuildVariant&) { return ""; }, 0},
      {"+1", {"x"}, [](const BuildVariant&) { return kReprompt; }, 1},
      {"01", {"x"}, [](const BuildVariant&) { return kReprompt; }, 1},
      {"1x", {"x"}, [](const BuildVariant&) { return kReprompt; }, 1},
      {"1", {"a", "b"}, [](const BuildVariant&) { return kReprompt; }, 1},
      {"1", {"f"}, [](const BuildVariant& v) { return v.f_reply_text; }, 0},
      {"1", {"f\r"}, [](const BuildVariant& v) { return v.f_reply_text; }, 0},
      {"2", {"\r"}, [](const BuildVariant&) { return "Nessun file da prelevare!\n"; }, 0},
  };
  for (const Case& c : cases) {
    RunOutput r = call(c.counter, c.words);
    std::string label = std::string(c.counter) + " " + (c.words.empty() ? "" : c.words[0]);
    EXPECT_EQ(r.out, crlf(c.expected(variant()))) << label;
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
    EXPECT_EQ(r.out, crlf(usage(kFbbVariant)));
    args.push_back("KILL");
    r = run_program_in(dir.path(), kFbb.binary, args);
    EXPECT_EQ(r.out, crlf(missing_name(kFbbVariant)));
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

// The texts written out in full, so that a wrong byte in a build's table
// cannot hide behind the table itself.
TEST(MessageBytes, UsageAndMissingNameOfBothBuilds) {
  const std::string credit = "Prelievo di file compattati per il sysop";
  const std::string usage_tail =
      "Compattazione e prelievo di un file con PkZip (v1.01).\r\n"
      "- Uso : ZFX <file_zippato> <drive:\\dir\\file_da_prelevare.ext>\r\n"
      "esempio ZFX PROVA D:\\COMUNICA\\PRGPACK.DOC\r\n\r\n";
  const std::string tsthost_id = "ZFX v1.3 [TstH Version] \xFE " + credit + "\r\n";
  const std::string fbb_id = "ZFX v1.3 [FBB Version] \xFE  " + credit + "\r\n";
  const std::string missing =
      "Errore, manca un nome del file! Sono ammesse anche le Wildcard tipo *.*";
  const std::string example = "esempio ZFX PROVA D:\\COMUNICA\\*.DOC\r\n\r\n";
  ScratchDir dir;
  EXPECT_EQ(run_program_in(dir.path(), kTstHost.binary, host_args(kTstHost, "A", "0", {})).out,
            tsthost_id + usage_tail);
  EXPECT_EQ(run_program_in(dir.path(), kFbb.binary, host_args(kFbb, "A", "0", {})).out,
            fbb_id + usage_tail);
  EXPECT_EQ(run_program_in(dir.path(), kTstHost.binary, host_args(kTstHost, "A", "0", {"x"})).out,
            tsthost_id + missing + "\r\n" + example);
  EXPECT_EQ(run_program_in(dir.path(), kFbb.binary, host_args(kFbb, "A", "0", {"x"})).out,
            fbb_id + missing + "\a\r\n" + example);
}

}  // namespace
