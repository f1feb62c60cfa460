// Bytes a caller or a settings file may hold that ZFX must not pass on:
// control bytes in the words it quotes back and in the log, and a settings
// line that the read bound would cut. Whole runs of both built programs.
#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using Words = std::vector<std::string>;

class UntrustedBytesTest : public ::testing::TestWithParam<const Build*> {
 protected:
  void SetUp() override {
    dir_.write("ZFX.CFG", "ARC/\nsecret\nN0CALL\n");
    dir_.mkdir("ARC");
    dir_.mkdir("doc");
    dir_.write("doc/b.txt", "b");
  }
  RunOutput create(const std::string& name, const std::string& target) {
    return run_program_in(dir_.path(), GetParam()->binary,
                          host_args(*GetParam(), "N0CALL", "0", {name, target}), {"PATH=" + dir_.file("none")});
  }
  std::string log_name() { return GetParam()->variant->log_file_name; }
  ScratchDir dir_;
};

TEST_P(UntrustedBytesTest, ControlBytesAreQuotedBackEscaped) {
  struct Case {
    std::string name, target, out;
  } cases[] = {
      {"a\x1b[2Jb\a", "doc/b.txt", "Nome del file zippato non valido: A\\x1B[2JB\\x07!\r\n"},
      {"prova", "doc/\x1b[31mb.txt\a", "Nome del file da prelevare non valido: DOC/\\x1B[31MB.TXT\\x07!\r\n"},
      {"prova", "doc/zfx.cfg\x7f", "Nome del file da prelevare non valido: DOC/ZFX.CFG\\x7F!\r\n"},
  };
  for (const Case& c : cases) {
    RunOutput r = create(c.name, c.target);
    EXPECT_EQ(r.out, c.out) << c.target;
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_FALSE(dir_.exists(log_name()));
}

// The name part of "doc/*" ends at the star: what follows would still
// match b.txt, and a line feed in it would write a forged second log line.
TEST_P(UntrustedBytesTest, TargetWithALineFeedIsRefusedBeforeTheLog) {
  const std::string forged = "doc/*\n  I0XYZ: ZFX v1.2 \xFE creato: B.ZIP - prelev.: doc/b.txt";
  RunOutput r = create("prova", forged);
  EXPECT_EQ(r.out.rfind("Nome del file da prelevare non valido: DOC/*\\x0A  I0XYZ", 0), 0u) << r.out;
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir_.exists(log_name()));
  EXPECT_FALSE(dir_.exists("ZFX.TMP"));
}

// A settings file is read up to a bound; a line that the bound cuts would
// be read as a different value (IW0ABCD as IW0ABC).
TEST_P(UntrustedBytesTest, SettingsLineCutByTheReadBoundIsRefused) {
  const size_t bound = 64 * 1024;
  std::string head = "ARC/\nsecret\n#";
  const std::string call = "IW0ABCD\n";
  head += std::string(bound - head.size() - 1 - (call.size() - 2), '-') + "\n";  // the bound falls before CD
  ASSERT_EQ(head.size() + call.size() - 2, bound);
  dir_.write("ZFX.CFG", head + call);
  for (const char* caller : {"IW0ABC", "IW0ABCD"}) {
    RunOutput r = run_program_in(dir_.path(), GetParam()->binary,
                                 host_args(*GetParam(), caller, "0", {"prova", "doc/b.txt"}));
    EXPECT_EQ(r.out, "Errore, una riga di ZFX.CFG va oltre i primi 65536 caratteri!\r\n") << caller;
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_FALSE(dir_.exists(log_name()));
  // Whole within the bound, the same line is read as ever.
  dir_.write("ZFX.CFG", head.substr(0, head.size() - 100) + "\n" + call);
  RunOutput r = run_program_in(dir_.path(), GetParam()->binary, host_args(*GetParam(), "IW0ABC", "0", {"prova", "doc/b.txt"}));
  EXPECT_EQ(r.out, "Comando sconosciuto!\r\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, UntrustedBytesTest, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
