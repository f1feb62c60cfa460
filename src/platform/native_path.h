// How this system writes paths in what the programs show people: the
// folder separator, and a folder for the examples in help texts.
#pragma once

namespace platform {

#ifdef _WIN32
inline constexpr char kFolderSeparator = '\\';
inline constexpr char kExampleFolder[] = "C:\\FBB\\DOC";
#else
inline constexpr char kFolderSeparator = '/';
inline constexpr char kExampleFolder[] = "/srv/doc";
#endif

}  // namespace platform
