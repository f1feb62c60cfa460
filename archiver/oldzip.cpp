// oldzip [--methods LIST] [--budget SECONDS] ARCHIVE_PATH TARGET {-sPASSWORD | --password-fd N}
//
// Makes ARCHIVE_PATH.ZIP holding every ordinary file that TARGET (a name or
// DOS wildcard pattern) matches, each under its own name, compressed with
// the smallest of the allowed methods (deflate; bzip2 and LZMA where
// OLDZIP_METHODS or --methods allows them; stored when none is smaller) and
// protected with traditional PKWARE encryption. How hard it works is planned
// to end within a time budget (--budget or OLDZIP_BUDGET, 5 s by default):
// the program that waits for it, a BBS, stands still meanwhile. The archive is written
// beside its final name and renamed into place only when complete.
//
// Exit status: 0 the archive was made (or --help, --version); 1 it was not
// (one line says why); 2 wrong call (usage).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "create.h"
#include "dos/ascii_case.h"
#include "methods.h"
#include "platform/archiver.h"
#include "platform/native_path.h"
#include "platform/process.h"
#include "report.h"

namespace {

// Without --budget or OLDZIP_BUDGET: the BBS stands still while a create runs.
constexpr double kDefaultBudget = 5;
const char kBudgetForm[] = "(such as 5, 2.5, or 0 for no limit)";
const char kUsage[] =
    "usage: oldzip [--methods LIST] [--budget SECONDS] ARCHIVE_PATH TARGET {-sPASSWORD | --password-fd N}";

void say(const std::string& line) {
  std::string out = line + "\r\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

int fail(const std::string& what) {
  say("oldzip: " + what);
  return 1;
}

// The password leaves the command line, where any local user can read it
// (in /proc; on Windows in the process parameters), before anything else of
// this program runs: from the .preinit_array, which the C library runs
// before every constructor and main (and main again, where a system skips
// it or, like Windows, has none).
char taken_password[4096];
bool password_taken = false, password_given = false, password_too_long = false;
const char* password_fd = nullptr;  // --password-fd N: the password comes through N
bool standard_handles_open = false;  // plain data: set before any constructor runs
long parent_at_start = 0;

// Words of the options before ARCHIVE_PATH (--methods LIST, --methods=LIST,
// --budget SECONDS, --budget=SECONDS, each at most once).
int option_words(int argc, char** argv) {
  int words = 0;
  bool methods = false, budget = false;
  for (;;) {
    const int i = 1 + words;
    if (i >= argc) return words;
    const char* a = argv[i];
    bool* seen = std::strncmp(a, "--methods", 9) == 0 ? &methods
                 : std::strncmp(a, "--budget", 8) == 0 ? &budget
                                                       : nullptr;
    if (!seen || *seen) return words;
    const size_t name = seen == &methods ? 9 : 8;
    if (a[name] == '=') {
      words += 1;
    } else if (a[name] == '\0' && i + 1 < argc) {
      words += 2;
    } else {
      return words;
    }
    *seen = true;
  }
}

// The value of option `name` (--methods or --budget) among the option words,
// or nullptr.
const char* option_value(int words, char** argv, const char* name) {
  const size_t n = std::strlen(name);
  for (int i = 1; i <= words; ++i) {
    if (std::strncmp(argv[i], name, n) != 0) continue;
    if (argv[i][n] == '=') return argv[i] + n + 1;
    if (argv[i][n] == '\0') return argv[i + 1];
  }
  return nullptr;
}

// A budget in seconds: a decimal number from 0 (no limit) to a day.
bool parse_seconds(const char* text, double* seconds) {
  if (!text || !*text) return false;
  bool digits = false, point = false;
  for (const char* c = text; *c; ++c) {
    if (*c >= '0' && *c <= '9') digits = true;
    else if (*c == '.' && !point) point = true;
    else return false;
  }
  if (!digits) return false;
  *seconds = std::strtod(text, nullptr);
  return *seconds <= 86400;
}

void take_password(int argc, char** argv, char**) {
  if (password_taken) return;
  password_taken = true;
  // Before anything is opened: a closed standard output would otherwise be
  // the archive's descriptor, and the lines printed would go into it.
  standard_handles_open = platform::ensure_standard_handles().ok();
  // A crash must not leave the password in a dump.
  platform::keep_memory_private();
  const int p = 3 + option_words(argc, argv);
  if (argc == p + 2 && std::strcmp(argv[p], "--password-fd") == 0) {
    password_given = true;
    password_fd = argv[p + 1];
  } else if (argc == p + 1 && argv[p][0] == '-' && argv[p][1] == 's') {
    password_given = true;
    const size_t length = std::strlen(argv[p]);
    password_too_long = length - 2 >= sizeof taken_password;
    if (!password_too_long) std::memcpy(taken_password, argv[p] + 2, length - 2 + 1);
    platform::wipe_argument(argv[p]);  // gone from the process list
  }
  parent_at_start = platform::parent_process_id();
}

#if defined(__ELF__)
__attribute__((section(".preinit_array"), used)) void (*const take_password_first)(int, char**, char**) =
    take_password;
#endif


// The methods, the budget and the speed figure of request: from the options
// when run by hand, else from the environment (the host's, or
// /etc/default/zfx through the BBS's entry); the speed figure is measured
// unless OLDZIP_SPEED fixes it (the bytes depend on it). Returns the exit
// status, the reason told, when one is wrong.
std::optional<int> read_settings(int words, char** argv, CreateRequest* request) {
  if (const char* list = option_value(words, argv, "--methods")) {
    if (platform::Status parsed = parse_methods(list, &request->methods); !parsed) {
      say("oldzip: --methods: " + shown(parsed.reason, 160));
      return 2;
    }
  } else if (const char* list = std::getenv("OLDZIP_METHODS")) {
    if (platform::Status parsed = parse_methods(list, &request->methods); !parsed)
      return fail("OLDZIP_METHODS: " + shown(parsed.reason, 160));
  }
  request->budget_seconds = kDefaultBudget;
  if (const char* budget = option_value(words, argv, "--budget")) {
    if (!parse_seconds(budget, &request->budget_seconds)) {
      say("oldzip: --budget: \"" + shown(budget, 40) + "\" is no number of seconds " + kBudgetForm);
      return 2;
    }
  } else if (const char* budget = std::getenv("OLDZIP_BUDGET"); budget && *budget) {
    if (!parse_seconds(budget, &request->budget_seconds))
      return fail("OLDZIP_BUDGET: \"" + shown(budget, 40) + "\" is no number of seconds " + kBudgetForm);
  }
  if (const char* fixed = std::getenv("OLDZIP_SPEED"); fixed && *fixed) {
    if (!parse_seconds(fixed, &request->speed) || request->speed < 1)
      return fail("OLDZIP_SPEED: \"" + shown(fixed, 40) + "\" is no speed (MB/s, 1 or more)");
  }
  return std::nullopt;
}

}  // namespace

// The help text; the example pattern goes between its two parts, written
// as this system writes paths.
const char kHelpHead[] =
    "Makes ARCHIVE_PATH.ZIP (.ZIP is always added) holding every ordinary file\r\n"
    "that TARGET (a file name or a DOS wildcard pattern such as ";
const char kHelp[] =
    ")\r\n"
    "matches, compressed and protected with PASSWORD (traditional PKWARE\r\n"
    "encryption). An archive of the same name is replaced only once the new one\r\n"
    "is complete and checked.\r\n"
    "The password comes after -s (other users of the system can see it there)\r\n"
    "or, read to its end, from the inherited descriptor N (on Windows: handle\r\n"
    "N); one line end after it is dropped.\r\n"
    "Each file gets the smallest of the allowed methods, or is stored: deflate\r\n"
    "(every unzip opens it), bzip2 (Info-ZIP unzip 6.0, 7-Zip, Python), lzma\r\n"
    "(7-Zip, Python); bzip2 and lzma on files up to 4 MiB.\r\n"
    "Exit status: 0 the archive was made; 1 it was not (one line says why);\r\n"
    "2 wrong call.\r\n"
    "  --methods LIST  the allowed methods, a comma list holding deflate, such as\r\n"
    "                  deflate,bzip2,lzma (default: OLDZIP_METHODS, else deflate)\r\n"
    "  --budget SECONDS  the wall time to plan the work for (default:\r\n"
    "                  OLDZIP_BUDGET, else 5); 0 no limit, the smallest archive.\r\n"
    "                  Where even the fastest way takes longer, it takes that.\r\n"
    "  --help          this text\r\n"
    "  --version       the version\r\n";
int main(int argc, char** argv) {
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  take_password(argc, argv, nullptr);
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    say(kUsage);
    std::printf("%s%s%c*.TXT%s", kHelpHead, platform::kExampleFolder, platform::kFolderSeparator, kHelp);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    say("oldzip " ZFX_VERSION);
    return 0;
  }
  if (!password_given) {  // the password argument is blanked by now
    say(std::string(kUsage) + " (oldzip --help tells more)");
    return 2;
  }
  if (!standard_handles_open) return fail("the standard handles cannot be opened");
  std::string password;
  const platform::WipeOnExit wipe_password(&password);
  if (password_fd) {
    if (platform::Status read = platform::read_secret_from(password_fd, sizeof taken_password - 1, &password);
        !read)
      return fail("password from " + shown(password_fd) + ": " + read.reason);
    // A password written by hand to a file or a pipe ends with its line.
    if (!password.empty() && password.back() == '\n') password.pop_back();
    if (!password.empty() && password.back() == '\r') password.pop_back();
  } else {
    password = taken_password;
    platform::wipe_memory(taken_password, sizeof taken_password);
  }
  CreateRequest request;
  request.started = started;
  const int words = option_words(argc, argv);
  if (std::optional<int> wrong = read_settings(words, argv, &request)) return *wrong;
  argv += words;
  // The archive belongs to the program that started oldzip (which records
  // its name to delete it later): oldzip must not finish one after that
  // program has gone. SIGTERM takes the unfinished archive away.
  if (!platform::end_with_parent(parent_at_start)) return fail("the calling program has ended");
  if (password_too_long) return fail("password too long");
  request.archive_file = std::string(argv[1]) + ".ZIP";
  request.target = argv[2];
  if (password.empty()) return fail("empty password: an archive must be protected");
  // ZFX names its archives without the extension and expects it added, also
  // to a name of its own that ends in .ZIP: say so rather than surprise.
  const std::string_view given = argv[1];
  if (given.size() >= 4 && ascii::equal_ignoring_case(given.substr(given.size() - 4), ".ZIP"))
    say("oldzip: " + shown(given) + ": the archive is " + shown(request.archive_file) +
        " (.ZIP is always added)");
  // What does not inflate to the file is never handed out. (The
  // benchmark's oldzip_unchecked, built without the check, only measures its
  // cost.)
#ifdef OLDZIP_BENCH_UNCHECKED
  request.check_entries = false;
#endif
  CreateSummary made;
  const platform::Status created = create_archive(
      request, password,
      [](size_t index, size_t count, const ZipEntry& entry) {
        if (index < kListedEntries) say(entry_line(entry));
        if (index + 1 == count && count > kListedEntries)
          say("  ... and " + std::to_string(count - kListedEntries) + " more files");
      },
      &made);
  if (!created) return fail(created.reason);
  char summary[1200];
  std::snprintf(summary, sizeof summary,
                "oldzip: %s: %zu files, %llu bytes in, %llu bytes out, fetch about %s at 1200 bit/s",
                shown(request.archive_file).c_str(), made.files, static_cast<unsigned long long>(made.input_bytes),
                static_cast<unsigned long long>(made.archive_bytes), fetch_time(made.archive_bytes).c_str());
  say(summary);
  return 0;
}
