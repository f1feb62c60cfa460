/*
 * Pins down how raw text from a DOS-style caller turns into arguments, a call counter and output
 * text. The first two tests cover splitting, by blanks and quotes and then at carriage returns,
 * and the others cover the counter conversion and CR LF line ends. Apart from the last, each test
 * walks a table of inputs and expected results, and the tests share no state.
 */
#include <gtest/gtest.h>

#include "dos/command_line.h"
#include "dos/output.h"

namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandTail, FollowsTheDosRules) {
  struct Case {
    const char* tail;
    Args expected;
  } cases[] = {
      {"", {}},
      {"   \t \r", {}},
      {" PROVA D:\\COMUNICA\\PRGPACK.DOC\r", {"PROVA", "D:\\COMUNICA\\PRGPACK.DOC"}},
      {"a  \t b\rc", {"a", "b", "c"}},
      {"\"two words\" x", {"two words", "x"}},
      {"ab\"cd\"ef", {"ab", "cd", "ef"}},  // a quoted stretch stands alone
      {"x \"\" y", {"x", "y"}},             // an empty one forms nothing
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"\"in \\\" quote\"", {"in \" quote"}},
      {"C:\\DIR\\*.DOC", {"C:\\DIR\\*.DOC"}},  // a backslash alone is a byte
      {"trail\\", {"trail\\"}},
      {"a\nb c", {"a\nb", "c"}},  // line feed belongs to the argument
      {"\"open stretch  ", {"open stretch  "}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_tail(c.tail), c.expected) << c.tail;
}

TEST(SplitCarriageReturns, SplitsAtEveryCrAndDropsEmptyPieces) {
  struct Case {
    Args in, expected;
  } cases[] = {
      {{"\r"}, {}},
      {{"F\r"}, {"F"}},
      {{"TE1SYS-0", "1", "3584", "17", "f\r"}, {"TE1SYS-0", "1", "3584", "17", "f"}},
      {{"a\rb", "\r\rc\r"}, {"a", "b", "c"}},
      {{"plain"}, {"plain"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_carriage_returns(c.in), c.expected);
}

// The number is held to 32 bits first, then cut to its low 16 bits and read as signed: 32768 is
// 0x8000 and gives -32768, 65537 is 0x10001 and gives 1.
TEST(ConvertCallCounter, ReadsLikeTheDosRuntime) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"0", 0},          {"1", 1},          {"+1", 1},        {"01", 1},
      {"010", 10},       {"1x", 1},         {"x1", 0},        {"", 0},
      {"-1", -1},        {"  \t\n\v\f\r7", 7}, {"+", 0},      {"- 1", 0},
      {"32767", 32767},  {"32768", -32768}, {"65536", 0},     {"65537", 1},
      {"-65536", 0},     {"2147483647", -1},                   // low 16 bits of 0x7FFFFFFF
      {"99999999999", -1},                   // held at 0x7FFFFFFF first
      {"-99999999999", 0},                   // held at -0x80000000 first
      {"-2147483648", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(convert_call_counter(c.text), c.expected) << c.text;
}

TEST(DosText, EveryLineEndBecomesCrLf) {
  EXPECT_EQ(to_dos_text("a\nb\n\n"), "a\r\nb\r\n\r\n");
  // Bytes other than the line feed pass through unchanged, among them 0xFE, the bell and the
  // backslash.
  EXPECT_EQ(to_dos_text("\xFE\a\\"), "\xFE\a\\");
}

}  // namespace
