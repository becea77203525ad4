/*
 * Finds page files and builds the policy the pages are served under. A lookup scans the table in
 * order and hands back a pointer into it, while reading copies the bytes out and falls back to
 * disk when the table has no match. The policy is put together anew on each call, so it follows
 * the API address configured at that moment.
 */
#include "backend/shell/embedded_files.h"

#include "backend/config/app_config.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/utils/files.h"

namespace qd::shell {

const EmbeddedFile* FindEmbeddedFile(std::string_view path) {
  for (const EmbeddedFile& f : EmbeddedFiles()) {
    // An entry with an empty path never matches, so asking for "frontend/dist/" alone, which is
    // cut to an empty path, finds nothing here.
    if (f.path == path && !f.path.empty()) return &f;
  }
  return nullptr;
}

std::string ReadEmbeddedFile(std::string_view path) {
  constexpr std::string_view kDist = "frontend/dist/";
  if (StartsWith(path, kDist)) {
    if (const EmbeddedFile* f = FindEmbeddedFile(path.substr(kDist.size()))) return std::string(f->bytes);
  }
  std::string public_path(path);
  if (StartsWith(path, kDist)) public_path.replace(0, kDist.size(), "frontend/public/");
  auto text = utils::ReadWholeFile(public_path);
  if (text.ok()) return *text;
  text = utils::ReadWholeFile(std::string(path));
  if (text.ok()) return *text;
  log::Printf("Warning: Failed to read embedded or local file {}: {}", path, text.error().Text());
  return {};
}

namespace {

// "scheme://host[:port]" of an address, or empty.
std::string OriginOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  size_t end = url.find_first_of("/?#", scheme + 3);
  std::string origin(url.substr(0, end));
  for (char c : origin) {
    // These characters would end the directive, split the header or start another source. The cast
    // keeps bytes above 0x7f from comparing as negative where char is signed.
    if (c == ';' || c == ',' || c == '\'' || static_cast<unsigned char>(c) <= 0x20) return {};
  }
  return origin;
}

}  // namespace

std::string PageContentSecurityPolicy(std::string_view extra_connect) {
  std::string policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "font-src 'self' data:; media-src data:; connect-src 'self'";
  // connect-src is the last directive so far, so appended sources extend it; a directive added
  // before this point would receive them instead.
  if (std::string api = OriginOf(config::AppConfigInstance.Get().APIBaseURL); !api.empty()) policy.append(" ").append(api);
  if (!extra_connect.empty()) policy.append(" ").append(extra_connect);
  // No <base> to move the pages' addresses, no form sent anywhere (the
  // pages handle their forms in script), no plug-in content.
  policy.append("; frame-ancestors 'none'; base-uri 'none'; form-action 'none'; object-src 'none'");
  return policy;
}

}  // namespace qd::shell
