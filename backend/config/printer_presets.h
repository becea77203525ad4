// The fixed table of printer kinds the system prints on: six ESC/POS thermal
// kinds and two A5 PDF kinds. The order of the table is the order the screen
// shows and the order of every search. Both lists are constant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/record.h"

namespace qd::config {

struct InvoicePrinterPreset {
  std::string Key;
  std::string Label;
  std::string Paper;  // "80mm", "58mm" or "A5"
  int64_t ColsA = 0;
  int64_t ColsB = 0;
  int64_t Dots = 0;
  std::string Pipeline;  // "escpos" or "pdf"
  bool Preprinted = false;
  int64_t ColsDoubleWidth = 0;
};

const std::vector<InvoicePrinterPreset>& InvoicePrinterPresets();

// The rows of InvoicePrinterPresets whose pipeline is "escpos", in order.
const std::vector<InvoicePrinterPreset>& KotPrinterPresets();

// The first row of InvoicePrinterPresets whose key equals `key` exactly
// (case matters), or nothing. A caller that goes on without a row uses the
// all-empty preset, `value_or(InvoicePrinterPreset{})`.
std::optional<InvoicePrinterPreset> InvoicePresetByKey(std::string_view key);

// The same over KotPrinterPresets only: the A5 PDF keys are not found.
std::optional<InvoicePrinterPreset> KotPresetByKey(std::string_view key);

}  // namespace qd::config

template <>
struct qd::record::Describe<qd::config::InvoicePrinterPreset> {
  using T = qd::config::InvoicePrinterPreset;
  static constexpr std::string_view name = "InvoicePrinterPreset";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Key, "", "key"),
      QD_FIELD(T, Label, "", "label"),
      QD_FIELD(T, Paper, "", "paper"),
      QD_FIELD(T, ColsA, "", "cols_a"),
      QD_FIELD(T, ColsB, "", "cols_b"),
      QD_FIELD(T, Dots, "", "dots"),
      QD_FIELD(T, Pipeline, "", "pipeline"),
      QD_FIELD(T, Preprinted, "", "preprinted"),
      QD_FIELD(T, ColsDoubleWidth, "", "cols_double_width"),
  };
};
