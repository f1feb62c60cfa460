#include "files/transfer_log.h"

#include "dos/output.h"
#include "dos/text.h"
#include "platform/files.h"

std::string format_transfer_log_line(const BuildVariant& variant,
                                     std::string_view caller,
                                     std::string_view archive_name,
                                     std::string_view target_file) {
  // The host's argument, whoever calls: a line feed or another control byte
  // in it would begin a second, forged line, so each is written as \xHH.
  std::string callsign = shown(upper_cased(caller));
  if (callsign.size() < 9) callsign.insert(0, 9 - callsign.size(), ' ');
  std::string line = callsign + ": " + variant.log_tag + " \xFE creato: ";
  line += archive_name;
  line += " - prelev.: ";
  line += target_file;
  line += '\n';
  return to_dos_text(line);
}

bool append_transfer_log(const BuildVariant& variant, std::string_view caller,
                         std::string_view archive_name,
                         std::string_view target_file) {
  return platform::append_file(
             variant.log_file_name,
             format_transfer_log_line(variant, caller, archive_name, target_file),
             platform::LinkRule::kOnlyFolderOwners)
      .ok();
}
