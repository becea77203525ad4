/*
 * Takes start-up settings out of pos.ini along two separate paths that both begin with a fresh
 * read of the file through ReadPosIni. One path finds the port, checks it and reports each failure
 * both to the log and to the caller. The other collects three text settings without checking their
 * content and applies those that are not empty. Both publish by handing AppConfigInstance a
 * changed copy of the old configuration, so fields they do not name keep their values.
 */
#include "backend/helpers/pos_ini.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/utils/files.h"

namespace qd::helpers {
namespace {

constexpr int64_t kMinPort = 1;
constexpr int64_t kMaxPort = 65535;

// The reason a decimal integer did not parse, in the words the log has
// always shown.
std::string ParseIntFailure(std::string_view value) {
  // Called only after ParseInt64 has refused the value, so digits alone mean a number too large:
  // "99999999999999999999" gives "value out of range". "80a" and a lone "+", which leaves no
  // digits, give "invalid syntax".
  std::string_view digits = value;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  return "strconv.Atoi: parsing \"" + std::string(value) + "\": " +
         (all_digits ? "value out of range" : "invalid syntax");
}

// pos.ini as text. An editor on Windows may save it with a UTF-8 byte-order
// mark; left in place it would glue itself to the first key and hide it.
Result<std::string> ReadPosIni() {
  auto text = utils::ReadWholeFile("pos.ini");
  if (!text.ok()) return text.error();
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (StartsWith(*text, kByteOrderMark)) text->erase(0, kByteOrderMark.size());
  return text;
}

}  // namespace

Status SetGlobalPOSiniVariable() {
  auto text = ReadPosIni();
  if (!text.ok()) {
    log::Printf("ERROR: Failed to read pos.ini: {}", text.error().Text());
    return Error("failed to read pos.ini: " + text.error().Text());
  }

  std::string value;
  for (const std::string& raw : Split(*text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (StartsWith(line, "Port=")) {
      // Copied into a string because `line` is a view of `raw`, which is gone after the loop. The
      // first match ends the search even when empty, so "Port=" followed by "Port=8080" is an
      // error.
      value = TrimSpace(line.substr(5));
      break;
    }
  }
  if (value.empty()) {
    log::Write("ERROR: 'Port' not found or is empty in pos.ini");
    return Error("port not found or is empty in pos.ini");
  }

  std::optional<int64_t> port = ParseInt64(value);
  if (!port) {
    std::string cause = ParseIntFailure(value);
    log::Printf("ERROR: Invalid Port value '{}' in pos.ini: {}", value, cause);
    return Error("invalid Port value '" + value + "' in pos.ini: " + cause);
  }

  // A TCP port, or the listener would bind the number cut to 16 bits
  // (70000 listens on 4464) while the log names the number as written.
  if (*port < kMinPort || *port > kMaxPort) {
    const std::string cause = fmt::format("not a TCP port (1 to 65535); keeping port {}",
                                          config::AppConfigInstance.Get().Port);
    log::Printf("ERROR: Invalid Port value '{}' in pos.ini: {}", value, cause);
    return Error("invalid Port value '" + value + "' in pos.ini: " + cause);
  }

  // Reached only with a port in range; the earlier returns leave the configuration untouched.
  config::AppConfigInstance.Update([&](const config::AppConfig& old) {
    config::AppConfig c = old;
    c.Port = *port;
    return c;
  });
  log::Printf("INFO: Successfully set Port from pos.ini to: {}", *port);
  return Ok();
}

PosIniSettings ParsePosIniSettings(std::string_view text) {
  PosIniSettings out;
  const struct {
    std::string_view prefix;
    std::string PosIniSettings::*field;
  } keys[] = {
      {"Base_Dir=", &PosIniSettings::BaseDir},
      {"ep=", &PosIniSettings::APIBaseURL},
      {"ls=", &PosIniSettings::WEBURL},
  };
  for (const std::string& line : Split(text, "\n")) {
    for (const auto& key : keys) {
      // The line is tested untrimmed, so " ep=x" is ignored. A later match overwrites an earlier
      // one: "ep=a" and then "ep=" ends as an empty value.
      if (StartsWith(line, key.prefix)) out.*key.field = std::string(TrimSpace(std::string_view(line).substr(key.prefix.size())));
    }
  }
  return out;
}

bool ApplyPosIniSettings() {
  auto text = ReadPosIni();
  if (!text.ok()) return false;
  PosIniSettings ini = ParsePosIniSettings(*text);
  // BaseDir has a holder of its own, so it is set apart from the two addresses, which change
  // together in one update.
  if (!ini.BaseDir.empty()) config::BaseDir.Set(ini.BaseDir);
  config::AppConfigInstance.Update([&](const config::AppConfig& old) {
    config::AppConfig c = old;
    if (!ini.APIBaseURL.empty()) c.APIBaseURL = ini.APIBaseURL;
    if (!ini.WEBURL.empty()) c.WEBURL = ini.WEBURL;
    return c;
  });
  log::Printf("BaseDir : {}", ini.BaseDir);
  return true;
}

}  // namespace qd::helpers
