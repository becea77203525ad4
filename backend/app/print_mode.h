// The print argument of the order-writing page methods (SubmitKot, EditKot,
// GenerateInvoice, SubmitInvoice, UpdateInvoice) and the two flags it gives
// the printing steps. The pages send 0 (save), 1 (save and print) or 2 (save
// without printing); every value other than 1 and 2 prints as the settings
// say.
#pragma once

#include <cstdint>

namespace qd::app {

inline constexpr int64_t PrintForce = 1;
inline constexpr int64_t PrintNone = 2;

struct PrintFlags {
  bool forcePrint = false;      // print whatever the printer settings say
  bool printIfEnabled = false;  // print where the settings and KOT profiles ask for it
};

constexpr PrintFlags PrintFlagsFor(int64_t mode) {
  return PrintFlags{mode == PrintForce, mode != PrintNone};
}

}  // namespace qd::app
