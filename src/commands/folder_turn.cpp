#include "commands/folder_turn.h"

#include <optional>
#include <string>

#include "dos/output.h"
#include "dos/text.h"
#include "files/pending_record.h"
#include "files/preparation_note.h"

namespace {

std::optional<PreparationNote> read_note(const platform::FolderLock& turn) {
  std::string bytes;
  if (!turn.read_note(kMaxPreparationNote, &bytes)) return std::nullopt;
  return parse_preparation_note(bytes);
}

}  // namespace

bool take_folder_turn(platform::FolderLock* turn) {
  if (platform::Status taken = turn->lock(kRecordFolder, kTurnWait); !taken) {
    if (!turn->busy()) {
      print(std::string("Errore in apertura del file ") + platform::kLockFileName + "!\n");
    } else if (std::optional<PreparationNote> note = read_note(*turn)) {
      print("Errore, il file " + shown(platform::path_as_written(note->archive_file)) +
            " e' in preparazione: riprova fra poco!\n");
    } else {
      print("Errore, ZFX e' occupato in un altro collegamento: riprova fra poco!\n");
    }
    return false;
  }
  bool still_there = false;
  if (std::optional<PreparationNote> left = read_note(*turn)) {
    // The create that wrote it ended before it could say what became of
    // the archive. One its record names stays; any other is nobody's.
    const PendingRecord record = read_pending_record();
    if ((record.state != RecordState::kValid ||
         upper_cased(record.archive_name) != upper_cased(left->archive_name)) &&
        platform::is_regular_file(left->archive_file)) {
      platform::delete_file(left->archive_file);
      // Kept in the note for the next command to try again.
      still_there = platform::is_regular_file(left->archive_file);
    }
  }
  if (!still_there) end_folder_turn(turn);
  return true;
}

void end_folder_turn(platform::FolderLock* turn) { turn->write_note(""); }
