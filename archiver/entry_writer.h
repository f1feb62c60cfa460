// One entry of the archive written to its file: the local header, the
// encryption header and the data, as the pipeline delivers it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "inputs.h"
#include "pipeline.h"
#include "platform/archiver.h"
#include "platform/status.h"
#include "zip_format.h"

// Writes the entry of `file`, whose jobs are jobs[first, end) of `pipeline`:
// its local header, then its data deflated part by part as the pipeline
// delivers them; then, when a bzip2 or LZMA stream is smaller, that one
// instead, or the data stored when none is smaller than the file; then the
// header again with the sizes. Fills *entry. A failure's reason names the
// input file, or, for a failure of the archive file itself, `archive_file`
// (as shown), except while the data is written stored (see write_stored).
platform::Status write_entry(const InputFile& file, const std::vector<Job>& jobs, size_t first, size_t end,
                             const std::string& password, PartPipeline* pipeline, platform::AtomicFile* out,
                             const std::string& archive_file, ZipEntry* entry);

// Writes one file's data stored, with its encryption header, for data that
// deflate does not shrink. A failure of the archive file is told by its
// reason alone.
platform::Status write_stored(const InputFile& file, const std::string& password, platform::AtomicFile* out);
