/*
 * Serves code labels from one map that is built on the first call and then shared; 2 gives
 * "Complimentary" and 9 an empty text.
 */
#include "backend/config/labels.h"

namespace qd::config {

const std::map<int64_t, std::string>& NCVLabels() {
  static const std::map<int64_t, std::string> labels{{0, ""}, {1, "NO Charge"}, {2, "Complimentary"}, {3, "Void"}};
  return labels;
}

std::string NcvLabel(int64_t code) {
  auto it = NCVLabels().find(code);
  return it == NCVLabels().end() ? std::string() : it->second;
}

}  // namespace qd::config
