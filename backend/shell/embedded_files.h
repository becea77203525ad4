// The page set carried in the executable: every file of frontend/dist,
// turned into a table at build time (path relative to dist, bytes, media
// type), and ReadEmbeddedFile, which finds a file in it or on disk.
//
// The table is constant data: safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qd::shell {

struct EmbeddedFile {
  std::string_view path;  // "index.html", "assets/js/bridge.js", ...
  std::string_view bytes;
  std::string_view mime;
};

std::span<const EmbeddedFile> EmbeddedFiles();

// The file at `path` (relative to dist, no leading slash), or nullptr.
const EmbeddedFile* FindEmbeddedFile(std::string_view path);

// A file of the page set by its path from the repository root
// ("frontend/dist/..."): the embedded table first, then the disk at the path
// with "frontend/dist/" replaced by "frontend/public/", then the disk at the
// path itself (both relative to the working directory). When none has it,
// logs "Warning: Failed to read embedded or local file PATH: CAUSE" and
// answers an empty text. Never fails towards its caller.
std::string ReadEmbeddedFile(std::string_view path);

// The Content-Security-Policy of the pages: their own files, data: images
// and sounds, and calls to their own origin, the cloud API's origin and the
// extra sources given (the page host's WebSocket); no framing, no <base>, no
// form submission, no plug-ins.
std::string PageContentSecurityPolicy(std::string_view extra_connect = {});

}  // namespace qd::shell
