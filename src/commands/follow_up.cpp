#include "commands/commands.h"
#include "commands/folder_turn.h"
#include "dos/output.h"
#include "dos/status.h"
#include "dos/text.h"
#include "files/pending_record.h"
#include "platform/files.h"

int run_follow_up_reply(const BuildVariant& variant,
                        std::optional<std::string> reply) {
  if (!reply) {
    // A kill at this moment has deleted the archive and its record
    // together, or not yet begun. A create in progress keeps the turn: its
    // record is not yet written, and the archive it replaces is no longer
    // the one to fetch; ENTER again asks once more.
    platform::FolderLock turn;
    if (!take_folder_turn(&turn)) {
      print("Premi ENTER per prelevare il file o F per terminare.\a\n");
      return STATUS_AWAIT_REPLY;
    }
    PendingRecord record = read_pending_record();
    if (record.state != RecordState::kValid) {
      print("Nessun file da prelevare!\n");
      return STATUS_DONE;
    }
    print("yd " + record.archive_name + "\n");
    return variant.command_status;
  }
  upper_case(&*reply);
  if (*reply == "F") {
    print(variant.f_reply_text);
    return STATUS_DONE;
  }
  print("Premi ENTER per prelevare il file o F per terminare.\a\n");
  return STATUS_AWAIT_REPLY;
}
