#include "dispatch/dispatch.h"

#include "commands/commands.h"
#include "console/banner.h"
#include "dos/command_line.h"
#include "dos/output.h"
#include "dos/status.h"
#include "dos/text.h"
#include "platform/process.h"
#include "platform/program.h"

namespace {

void print_usage(const BuildVariant& variant) {
  print(variant.id_line);
  print("Compattazione e prelievo di un file con PkZip (v1.01).\n");
  print("- Uso : ZFX <file_zippato> <drive:\\dir\\file_da_prelevare.ext>\n");
  print("esempio ZFX PROVA D:\\COMUNICA\\PRGPACK.DOC\n\n");
}

void print_missing_name(const BuildVariant& variant) {
  print(variant.id_line);
  print(variant.missing_name_line);
  print("esempio ZFX PROVA D:\\COMUNICA\\*.DOC\n\n");
}

}  // namespace

int run_host_call(const BuildVariant& variant, const std::vector<std::string>& args) {
  const int n = static_cast<int>(args.size()) - 1;
  const int counter = n >= 2 ? convert_call_counter(args[2]) : 0;
  if (n < 2) {
    show_banner(variant);
    return STATUS_DONE;
  }
  // The FBB host always passes its four arguments; a call without them is
  // not the host's, and gets no answer.
  if (n < variant.host_args) return STATUS_DONE;
  if (counter < 0) return STATUS_DONE;

  const int words = n - variant.host_args;
  const size_t first_word = static_cast<size_t>(variant.host_args) + 1;
  if (counter == 0) {
    if (words == 1) {
      if (upper_cased(args[first_word]) == "K") return run_kill_command(variant, args[1]);
      print_missing_name(variant);
      return STATUS_DONE;
    }
    if (words == 2)
      return run_create_command(variant, args[1], args[first_word], args[first_word + 1],
                                args[0]);
    print_usage(variant);
    return STATUS_DONE;
  }
  if (words == 0) return run_follow_up_reply(variant, std::nullopt);
  if (words == 1) return run_follow_up_reply(variant, args[first_word]);
  print("Premi ENTER per prelevare il file o F per terminare.\a\n");
  return STATUS_AWAIT_REPLY;
}

int zfx_main(const BuildVariant& variant, int argc, char** argv) {
  // Before any file is opened: a closed standard output would otherwise be
  // the first file's descriptor, and the messages would go into it.
  platform::ensure_standard_handles();
  // The settings hold the password: a crash must not leave it in a dump.
  platform::keep_memory_private();
  std::vector<std::string> args;
  if (auto line = platform::unsplit_command_line()) {
    // The whole command line, as DOS gave it: split here, not by the C
    // runtime, whose rules differ on quotes and on a trailing CR.
    args = split_command_tail(line->tail);
    args.insert(args.begin(), line->program);
  } else {
    std::vector<std::string> raw(argv + (argc > 0 ? 1 : 0), argv + argc);
    args = split_carriage_returns(raw);
    args.insert(args.begin(), argc > 0 ? argv[0] : "");
  }
  // Every message went out with its own write, so nothing is left to flush.
  return run_host_call(variant, args);
}
