#include <optional>
#include <vector>

#include "commands/commands.h"
#include "commands/folder_turn.h"
#include "dos/output.h"
#include "dos/status.h"
#include "dos/text.h"
#include "files/archive_name.h"
#include "files/pending_record.h"
#include "files/preparation_note.h"
#include "files/transfer_log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program.h"

namespace {

// The settings (with the password) and the program itself never go out.
constexpr const char* kProtectedNames[] = {"ZFX.CFG", "ZFX.EXE"};

}  // namespace

bool authorise_caller(const std::string& caller, const Settings& settings) {
  std::string callsign(leading_alnum_run(caller));
  if (callsign.empty() || callsign.size() > kMaxCallsign) return false;
  upper_case(&callsign);
  for (const std::string* sysop : {&settings.sysop_call_1, &settings.sysop_call_2,
                                   &settings.sysop_call_3}) {
    if (!sysop->empty() && upper_cased(*sysop) == callsign) return true;
  }
  return false;
}

namespace {

// What a create that passed its checks is to make.
struct CreatePlan {
  std::string archive_name;  // the first word upper-cased, with ".ZIP"
  std::string archive_file;  // archive_dir and the name: what the kill deletes
  std::string archive_path;  // the same without ".ZIP": the archiver adds it
  std::string target_file;   // the second word upper-cased
};

// The settings and the caller: read, the caller a sysop, the password one
// that may go out. False when the create is refused; the refusal is printed.
bool check_settings_and_caller(const std::string& caller, Settings* settings) {
  if (!read_settings(settings)) return false;
  if (!authorise_caller(caller, *settings)) {
    print("Comando sconosciuto!\n");
    return false;
  }
  // An archive without a password must never go out over the air, and a cut
  // password would make one that nobody can open.
  if (settings->archive_password.empty()) {
    print("Errore, manca la password in ZFX.CFG!\n");
    return false;
  }
  if (settings->archive_password.size() > kMaxPassword) {
    print("Errore, la password in ZFX.CFG supera i 79 caratteri!\n");
    return false;
  }
  if (password_is_a_sysop_callsign(*settings)) {
    print("Errore, la password in ZFX.CFG e' il nominativo di un sysop!\n");
    return false;
  }
  if (password_has_callsign_shape(settings->archive_password)) {
    print(kPasswordCallsignMessage);
    return false;
  }
  return true;
}

// The two words as names (both upper-cased): an archive name that stays
// in archive_dir and that the host reads literally, a target that names
// neither the settings nor the program. False when refused, printed.
bool check_words(const std::string& archive_word, const std::string& target_file) {
  // The name becomes part of a path, of the record and of the host's fetch
  // command: it may not lead out of archive_dir, and the host must read it
  // as the literal name it is.
  if (!is_valid_archive_name(archive_word)) {
    print("Nome del file zippato non valido: " + shown(archive_word) + "!\n");
    return false;
  }
  // A line feed in the target would end the log line and begin a forged
  // one; no control byte names a file that a sysop means.
  if (has_control_byte(target_file)) {
    print("Nome del file da prelevare non valido: " + shown(target_file) + "!\n");
    return false;
  }
  for (const char* protected_name : kProtectedNames) {
    if (target_file.find(protected_name) != std::string::npos) {
      print("Non puoi spostare il file " + shown(target_file) + "!\n");
      return false;
    }
  }
  return true;
}

// The files the target names, as the archiver would take them: at least
// one, and neither the settings nor the program among them (a pattern such
// as *.* or ZFX.CF? does not name the settings, but packs them). False when
// refused, printed.
bool check_target_files(const std::string& target_file) {
  const std::vector<platform::FoundFile> found = platform::find_ordinary_files(target_file);
  if (found.empty()) {
    print("\nIl file " + shown(target_file) + " non esiste!\n");
    return false;
  }
  for (const char* protected_name : kProtectedNames) {
    for (const platform::FoundFile& file : found) {
      if (upper_cased(file.name) == protected_name) {
        print(std::string("Non puoi spostare il file ") + protected_name + "!\n");
        return false;
      }
    }
  }
  return true;
}

// The checks that look at nothing another dialogue changes: the settings,
// the caller, the names and their lengths, the archive folder, the target's
// files. nullopt when the create is refused; the refusal is printed.
std::optional<CreatePlan> check_create(const std::string& caller, std::string archive_word,
                                       std::string target_word, Settings* settings_read) {
  Settings& settings = *settings_read;
  if (!check_settings_and_caller(caller, &settings)) return std::nullopt;
  // The password goes to the archiver through a pipe, never its command
  // line; the DOS command tail it would have taken as "-s" and the password
  // still bounds the rest.
  const size_t password_option_length = 2 + settings.archive_password.size();

  std::string& target_file = target_word;
  upper_case(&archive_word);
  upper_case(&target_file);
  if (!check_words(archive_word, target_file)) return std::nullopt;
  const std::string archive_name = archive_word + std::string(kArchiveExtension);
  const std::optional<std::string> archive_file = archive_file_path(settings, archive_name);
  if (!archive_file || target_file.size() > kMaxTargetFile) {
    print("Errore, nome del file troppo lungo!\n");
    return std::nullopt;
  }
  const std::string archive_path =
      archive_file->substr(0, archive_file->size() - kArchiveExtension.size());
  if (1 + archive_path.size() + 1 + target_file.size() + 1 + password_option_length >
      kMaxCommandTail) {
    print("Errore, nome del file troppo lungo!\n");
    return std::nullopt;
  }
  if (const std::optional<std::string> folder = missing_archive_folder(*archive_file)) {
    print("Errore, la directory " + shown(platform::path_as_written(*folder)) +
          " indicata in ZFX.CFG non esiste!\n");
    return std::nullopt;
  }
  if (!check_target_files(target_file)) return std::nullopt;
  return CreatePlan{archive_name, *archive_file, archive_path, target_file};
}

// The checks that look at what another dialogue in the working folder
// changes: an archive still recorded under another name, a namesake of the
// archive's in the working folder. Sets *replaces_recorded when the record
// names this very archive. False when the create is refused; printed.
bool check_folder_state(const CreatePlan& plan, const Settings& settings, bool* replaces_recorded) {
  // An archive that the record names and nobody has killed yet stays
  // fetchable by any user; once the record named another, no ZFX K could
  // reach it. The same name is replaced, as the archiver does.
  const PendingRecord earlier = read_pending_record();
  *replaces_recorded =
      earlier.state == RecordState::kValid && upper_cased(earlier.archive_name) == plan.archive_name;
  if (earlier.state == RecordState::kValid && !*replaces_recorded) {
    const std::optional<std::string> earlier_file = archive_file_path(settings, earlier.archive_name);
    if (earlier_file && platform::is_regular_file(*earlier_file)) {
      print("Errore, c'e' ancora il file " + shown(platform::path_as_written(*earlier_file)) +
            ": cancellalo prima con il comando ZFX K!\n");
      return false;
    }
  }
  // ZFX K deletes the archive's namesake in the working folder too (a host
  // may leave its copy there): one that is there before the archive is the
  // sysop's own, and stays so.
  if (platform::resolve_existing(plan.archive_name) &&
      !platform::is_same_file(plan.archive_name, plan.archive_file)) {
    print("Errore, c'e' gia' il file " + plan.archive_name +
          " nella directory di lavoro: scegli un altro nome!\n");
    return false;
  }
  return true;
}

// An archiver that failed, or was killed, may have placed its archive all
// the same: none stays beside the report that it was not made (a recorded
// one of this name went with the old one's replacement).
void report_no_archive(const CreatePlan& plan, bool replaces_recorded) {
  const std::string& archive_file = plan.archive_file;
  if (platform::is_regular_file(archive_file)) {
    platform::delete_file(archive_file);
    if (replaces_recorded) platform::delete_file(kPendingRecordName);
  }
  if (platform::is_regular_file(archive_file)) {
    // It cannot be removed (held open): recorded, so that ZFX K reaches it.
    if (write_pending_record(plan.archive_name))
      print("Errore, il file " + shown(platform::path_as_written(archive_file)) +
            " non e' stato cancellato: riprova con ZFX K!\n");
    return;
  }
  print("\nErrore, il file " + shown(platform::path_as_written(archive_file)) + " non e' stato creato!\n");
}

// The checks of the folder's state, and the create itself: log line,
// archiver, record. Runs while the folder's turn is held, so that no other
// create or kill comes between them.
int run_and_record(const BuildVariant& variant, const std::string& caller, const CreatePlan& plan,
                   const Settings& settings, const std::string& argv0, platform::FolderLock* turn) {
  bool replaces_recorded = false;
  if (!check_folder_state(plan, settings, &replaces_recorded)) return STATUS_DONE;
  // From here on a kill of this run leaves the note, and the next command
  // takes back the archive it names.
  turn->write_note(format_preparation_note({plan.archive_name, plan.archive_file}));
  if (!append_transfer_log(variant, caller, plan.archive_name, plan.target_file)) {
    print(std::string("Errore in scrittura del file ") + variant.log_file_name + "!\n");
    return STATUS_DONE;
  }

  auto archiver = platform::find_program("OLDZIP");
  platform::RunResult run{platform::RunResult::kNotStarted, 0};
  if (archiver)
    // The archiver keeps the turn with this run: killed while it still
    // runs, this run leaves the turn to the next command only once the
    // archiver has ended too, and then its archive is placed or never is.
    run = platform::run_program_with_secret(*archiver, {argv0, plan.archive_path, plan.target_file, "--password-fd"},
                                            settings.archive_password, turn);
  if (run.how == platform::RunResult::kNotStarted) {
    print(variant.archiver_error_header);
    print("Errore in apertura programma PKZIP!\n"
          "O non e' nel path o c'e' poca memoria per eseguirlo.\n");
    return STATUS_DONE;
  }
  if (run.how != platform::RunResult::kExited || run.code != 0 || !platform::is_regular_file(plan.archive_file)) {
    report_no_archive(plan, replaces_recorded);
    return STATUS_DONE;
  }
  // Without a record nobody could fetch or kill the archive: take it back.
  if (!write_pending_record(plan.archive_name)) {
    platform::delete_file(plan.archive_file);
    print("Errore in scrittura del file ZFX.TMP!\n");
    return STATUS_DONE;
  }
  print("\nRicordati di cancellare il file dopo averlo prelevato con il comando: ZFX K\n");
  print("Premi ENTER per prelevare il file: '" + plan.archive_name + "' o F per terminare.\n");
  return STATUS_AWAIT_REPLY;
}

}  // namespace

int run_create_command(const BuildVariant& variant, const std::string& caller,
                       std::string archive_word, std::string target_word,
                       const std::string& argv0) {
  Settings settings;
  const platform::WipeOnExit wipe_password(&settings.archive_password);
  const std::optional<CreatePlan> plan =
      check_create(caller, std::move(archive_word), std::move(target_word), &settings);
  if (!plan) return STATUS_DONE;
  // The one turn of the create: taken here, ended here.
  platform::FolderLock turn;
  if (!take_folder_turn(&turn)) return STATUS_DONE;
  const int status = run_and_record(variant, caller, *plan, settings, argv0, &turn);
  end_folder_turn(&turn);
  return status;
}
