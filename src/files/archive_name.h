// The archive name: the create command's first word, upper-cased, with
// ".ZIP" appended. The record, the transfer log, the prompt and the host's
// fetch command carry it as it is; the archive file lies at archive_dir
// followed directly by it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files/limits.h"
#include "files/settings.h"

// What ZFX appends to the word, and the archiver to the path it is given.
constexpr std::string_view kArchiveExtension = ".ZIP";

// The one limit is kMaxArchiveFile (files/limits.h): the archive file's
// path, archive_dir and the name with ".ZIP". The name alone, as the record
// holds it, can hold no more.

// True when the text can stand as an archive name in a host command and a
// path: ASCII letters, digits, _ - ! # & ' ( ) @ ^ { } and dots, the first
// byte no dot. The FBB BBS expands its text variables ($X, %X) in every line
// a program prints, the fetch command included, and sends a name with bytes
// above 0x7F under an empty name: any other byte would let the host fetch,
// or run, something other than the archive.
bool is_valid_archive_name(std::string_view name);

// archive_dir as archive paths use it. It is a prefix: the archive name is
// appended to it directly. A value that names an existing folder but lacks
// its final separator gets one (the kind it already uses, or the system's
// own), so that the archive lands in that folder and not beside it under
// the folder's name run into its own ("yappPROVA.ZIP"). Any other value,
// a drive alone ("C:") included, is used as written. From a file in UTF-8
// with its mark, the value is first spelled as the system names it
// (platform::path_from_utf8).
std::string archive_dir_in_use(const Settings& settings);

// The archive file's path: archive_dir_in_use followed directly by the
// archive name. nullopt when it would pass kMaxArchiveFile.
std::optional<std::string> archive_file_path(const Settings& settings,
                                             std::string_view archive_name);

// The folder an archive path lands in, as written, when that folder does
// not exist (so the archive could not be made): the path up to its last
// separator (or its drive, "C:"), or the whole path when it holds neither.
// nullopt when the folder is there.
std::optional<std::string> missing_archive_folder(std::string_view archive_file);
