// Reading and writing whole files, with the error texts the rest of the
// system shows for them: the step, the path and the system's reason, as in
// "open data/17/tmp/lisn_state.json: no such file or directory".
//
// AtomicFileWriter writes a file whole: the bytes go to a temporary file in
// the same directory, which is flushed to disk and then renamed over the
// target, and the directory is flushed after the rename, so a reader (or a
// restart after a crash or a power cut) sees the old content or the new one,
// never a part. One writer object belongs to one thread; different writers
// may run at the same time (their temporary names differ). A rewrite cut
// short by a crash leaves its temporary file; the first write of the same
// target in a later process (by rename or in place) removes it (only files
// whose writing process is gone, so a live writer of another process is
// never disturbed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "backend/core/error.h"

namespace qd::utils {

// "op path: reason", the reason being the system's text for `err` with a
// lower-case first letter ("no such file or directory").
std::string OsErrorText(std::string_view op, std::string_view path, int err);

// What a failed step on a file carries, for callers that must tell a missing
// file from other failures without reading texts.
struct FileErrorDetail : ErrorDetail {
  std::string_view Step;  // "open" or "read"
  int Errno = 0;
};

// Whether the error, or one it wraps, is a file that does not exist.
bool IsNotFound(const Error& e);

// The whole content of the file. Failures: "open PATH: ..." or "read PATH:
// ...", with their FileErrorDetail.
Result<std::string> ReadWholeFile(const std::string& path);

// Creates `dir` and every missing ancestor with `mode` (before the umask);
// existing directories are left as they are. Failure: "mkdir PREFIX: ...".
Status MakeDirectories(const std::string& dir, unsigned mode = 0755);

// A temporary name beside `path` that no other writer of this process or of
// another one uses now: "<path>.tmp-<pid>-<n>".
std::string TempNameFor(const std::string& path);

// Flushes the directory that holds `path`, so that a name just made or
// replaced there survives a power cut. Failure: "open DIR: ..." or "sync
// DIR: ...".
Status SyncDirectoryOf(const std::string& path);

// The bytes a disk writes whole or not at all: a power cut leaves a sector
// with its old content or its new one, never a mix.
inline constexpr size_t kAtomicSectorBytes = 512;

// Writes `data` over the existing regular file `path` in place and flushes
// it, when the file already has exactly that length and it fits in the
// first sector: as safe against a power cut as AtomicFileWriter's rename, at
// one flush of one block instead of a new file, two flushes and the freeing
// of the old file's blocks. Meant for a small state file rewritten often
// with the same length. False when the file does not qualify (missing, of
// another length or kind, a link) or a step failed; the caller then writes
// it with AtomicFileWriter, which also replaces a write cut short. Readers
// in the process must not read the file while this runs (the bytes are
// replaced under them), so its callers share a lock with them.
bool OverwriteWithinSector(const std::string& path, std::string_view data);

class AtomicFileWriter {
 public:
  // `mode` is the permission of a newly written file before the umask.
  explicit AtomicFileWriter(std::string path, unsigned mode = 0666);
  ~AtomicFileWriter();  // removes the temporary file unless committed
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary file. Failure: "open PATH: ..." (the target's path).
  Status Open();
  // Appends bytes to the temporary file. Failure: "write TMP: ...".
  Status Write(std::string_view data);
  // Flushes the temporary file, renames it over the target and flushes the
  // directory. Failure: "sync TMP: ...", "close TMP: ...", "rename TMP PATH:
  // ..." (the target unchanged), or "sync DIR: ..." (the target holds the new
  // content, which a power cut may still undo).
  Status Commit();

 private:
  std::string path_;
  std::string tmp_;
  unsigned mode_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace qd::utils
