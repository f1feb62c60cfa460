#include "commands/commands.h"
#include "commands/folder_turn.h"
#include "dos/output.h"
#include "dos/status.h"
#include "dos/text.h"
#include "files/archive_name.h"
#include "files/pending_record.h"
#include "platform/files.h"
#include "platform/process.h"

int run_kill_command(const BuildVariant&, const std::string& caller) {
  Settings settings;
  const platform::WipeOnExit wipe_password(&settings.archive_password);
  if (!read_settings(&settings)) return STATUS_DONE;
  if (!authorise_caller(caller, settings)) {
    print("Comando sconosciuto!\n");
    return STATUS_DONE;
  }
  // From the reading of the record to its deletion: a create meanwhile
  // would have its record deleted, and its archive left with none. A create
  // that is still making its archive keeps the turn.
  platform::FolderLock turn;
  if (!take_folder_turn(&turn)) return STATUS_DONE;
  PendingRecord record = read_pending_record();
  if (record.state != RecordState::kValid) {
    // Nothing is deleted on the strength of a name that was not read; a bad
    // record itself is cleared so that the next dialogue starts clean.
    if (record.state == RecordState::kInvalid) platform::delete_file(kPendingRecordName);
    print("Nessun file da cancellare!\n");
    return STATUS_DONE;
  }
  const std::optional<std::string> archive_file = archive_file_path(settings, record.archive_name);
  if (!archive_file) {
    print("Errore, nome del file troppo lungo!\n");
    return STATUS_DONE;
  }
  if (platform::delete_file(*archive_file)) {
    print("File " + shown(platform::path_as_written(*archive_file)) + " cancellato.\n");
  } else if (platform::is_regular_file(*archive_file)) {
    // Held open (a download in progress, a virus scanner) or in a folder
    // this user may not change: without its record no ZFX K could reach it
    // again, and a create of another name would leave it behind.
    print("Errore, il file " + shown(platform::path_as_written(*archive_file)) +
          " non e' stato cancellato: riprova con ZFX K!\n");
    return STATUS_DONE;
  }
  platform::delete_file(record.archive_name);
  // Deleted by the name it was read by: where two files differ only in
  // letter case, the one that named the archive goes.
  platform::delete_file(kPendingRecordName);
  return STATUS_DONE;
}
