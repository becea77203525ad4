#include "backend/helpers/lisn_state.h"

#include <mutex>
#include <string>

#include "backend/config/app_config.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/utils/files.h"

namespace qd::helpers {
namespace {

std::string PathOf(std::string_view fileName) {
  return config::DataPathsInstance.Get().RestoTMPDir + "/" + std::string(fileName);
}

// The JSON object of the file. Errors: "failed to open file: ..." and
// "failed to decode JSON file: ...".
Result<json::Json> ReadObject(const std::string& path) {
  auto text = utils::ReadWholeFile(path);
  if (!text.ok()) return Error("failed to open file: " + text.error().Text());
  auto doc = json::ParseObject(*text);
  if (!doc.ok()) return Error("failed to decode JSON file: " + doc.error().Text());
  return doc;
}

// One lock for every rewrite of every serial file of the process, also held
// by its readers: a rewrite may replace the bytes in place.
std::mutex& RewriteMutex() {
  static std::mutex mu;
  return mu;
}

Result<json::Json> ReadObjectOf(std::string_view fileName) {
  const std::string path = PathOf(fileName);
  std::lock_guard<std::mutex> lock(RewriteMutex());
  return ReadObject(path);
}

// Reads the file's object (an empty one when it has none), lets `change`
// set its key and writes the whole object back.
template <class F>
Status Rewrite(std::string_view fileName, F&& change) {
  const std::string path = PathOf(fileName);
  std::lock_guard<std::mutex> lock(RewriteMutex());

  json::Json state = ReadObject(path).value_or(json::Json::object());
  change(state);

  // Encoded before the file is touched, so a value JSON cannot hold leaves
  // the old file in place.
  auto text = json::Marshal(state, 4);
  if (!text.ok()) return Error("failed to encode JSON to file: " + text.error().Text());
  *text += '\n';

  // Every numbering rewrites the file, mostly to the same length (the next
  // serial has as many digits): then in place, at one flush of one block.
  if (utils::OverwriteWithinSector(path, *text)) return Ok();
  utils::AtomicFileWriter out(path, 0666);
  if (Status s = out.Open(); !s.ok()) return Error("failed to open file for writing: " + s.error().Text());
  if (Status s = out.Write(*text); !s.ok()) return Error("failed to encode JSON to file: " + s.error().Text());
  if (Status s = out.Commit(); !s.ok()) return Error("failed to encode JSON to file: " + s.error().Text());
  return Ok();
}

}  // namespace

Result<double> LisnTokenFromFile(std::string_view fileName) {
  auto state = ReadObjectOf(fileName);
  if (!state.ok()) return state.error();
  auto it = state->find("lisn");
  if (it == state->end() || !it->is_number()) return Error("lisn not found or is not a string in the file");
  return it->get<double>();
}

Status SetLisnToFile(std::string_view fileName, double lisn) {
  Status s = Rewrite(fileName, [&](json::Json& state) { state["lisn"] = lisn; });
  if (!s.ok()) return s;
  console::Printf("Lisn value updated successfully in file: {}\n", json::FormatNumber(lisn));
  return Ok();
}

bool IsLisnUsed(std::string_view fileName) {
  auto state = ReadObjectOf(fileName);
  if (!state.ok()) return false;
  auto it = state->find("lisn_used");
  return it != state->end() && it->is_boolean() && it->get<bool>();
}

Status MarkLisnUsed(std::string_view fileName) {
  return Rewrite(fileName, [](json::Json& state) { state["lisn_used"] = true; });
}

Status SaveLisnState(std::string_view fileName, double lisn) {
  return Rewrite(fileName, [&](json::Json& state) {
    state["lisn"] = lisn;
    state["lisn_used"] = true;
  });
}

}  // namespace qd::helpers
