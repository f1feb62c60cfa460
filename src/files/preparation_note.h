// The note a create keeps in the working folder's lock file while it makes
// an archive: the archive's name and its file's path, each on a line of its
// own. A create killed before its record was written leaves it behind, and
// the next command to take the folder's turn removes that archive: so every
// archive ZFX made in the archive folder is the one the record names or the
// one a running create is making. Those who wait for the turn name the
// archive in preparation from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct PreparationNote {
  std::string archive_name;  // NAME.ZIP, as the record will hold it
  std::string archive_file;  // archive_dir and the name, as the archiver makes it
};

// The note's bytes: "NAME.ZIP\r\nPATH\r\n". The last line end tells a whole
// note from one cut short.
std::string format_preparation_note(const PreparationNote& note);

// The note when the bytes are a whole one: a valid archive name ending in
// ".ZIP" and a path of at most 79 characters that ends in it, without
// control bytes. nullopt for anything else, an empty file included.
std::optional<PreparationNote> parse_preparation_note(std::string_view bytes);

// More than a whole note can hold: what is read of the lock file.
constexpr size_t kMaxPreparationNote = 2 * (79 + 2) + 1;
