// The archive name: the create command's first word, upper-cased, with
// ".ZIP" appended. The record, the transfer log, the prompt and the host's
// fetch command carry it as it is; the archive file lies at archive_dir
// followed directly by it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files/settings.h"

// What ZFX appends to the word, and the archiver to the path it is given.
constexpr std::string_view kArchiveExtension = ".ZIP";

// The one limit: the archive file's path, archive_dir and the name with
// ".ZIP", holds at most 79 characters. The name alone, as the record holds
// it, can hold no more.
constexpr size_t kMaxArchiveFile = 79;

// True when the text can stand as an archive name in a host command and a
// path: ASCII letters, digits, _ - ! # & ' ( ) @ ^ { } and dots, the first
// byte no dot. The FBB BBS expands its text variables ($X, %X) in every line
// a program prints, the fetch command included, and sends a name with bytes
// above 0x7F under an empty name: any other byte would let the host fetch,
// or run, something other than the archive.
bool is_valid_archive_name(std::string_view name);

// The archive file's path: archive_dir followed directly by the archive name
// (archive_dir is a plain prefix, with its own trailing separator). nullopt
// when it would pass kMaxArchiveFile.
std::optional<std::string> archive_file_path(const Settings& settings,
                                             std::string_view archive_name);
