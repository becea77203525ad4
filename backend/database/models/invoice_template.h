// Invoice templates (`invoice_templates`, one or more per POS device) and the
// restaurant's invoice settings (`invoice_settings`, one row), as the import
// stored them; read only.
//
// JSON form of a template: ToJson(const InvoiceTemplate&) gives 16 plain
// keys, the six nullable texts first ("" when NULL); it is found by
// argument-dependent lookup as for invoices. The settings have no JSON form
// of their own: the pages get column maps.
//
// Reads run on the executor or handle given and take no lock. A NULL in a
// plain column fails the read with the store's conversion error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "backend/core/error.h"
#include "backend/core/json.h"
#include "backend/core/record.h"
#include "backend/core/value.h"
#include "backend/database/db.h"

namespace qd::models {

struct InvoiceTemplate {
  int64_t Id = 0;
  std::optional<std::string> InvFootNote;
  int64_t InvNoLen = 0;
  int64_t InvNoStart = 0;
  std::optional<std::string> InvPrfx;
  std::optional<std::string> InvSufx;
  std::string InvTemplate;
  std::optional<std::string> InvTitle;
  std::optional<std::string> InvTopNote;
  int64_t Invoicing = 0;
  int64_t PosId = 0;
  std::optional<std::string> PymtQrc;
  std::string Cgst;
  std::string Igst;
  std::string Sgst;
  int64_t ShowTip = 0;
};

struct InvoiceSettings {
  int64_t Id = 0;
  int64_t DefInvTmpl = 0;
  int64_t EnToken = 0;
  std::optional<std::string> FssiLicNo;
  std::optional<std::string> InvTemplate;
  std::optional<std::string> RestoGstNo;
  std::optional<std::string> RestoGstType;
  std::optional<std::string> SacCode;
};

json::OrderedJson ToJson(const InvoiceTemplate& tmpl);

// The template with that id; the store's no-rows error when there is none.
Result<InvoiceTemplate> GetInvoiceTemplateById(database::DBExecutor& exec, int64_t id);

// The first settings row in the store's order. No row: the store's no-rows
// error unchanged; another failure: "GetInvoiceSettings query failed: ...".
Result<InvoiceSettings> GetInvoiceSettings(database::DBExecutor& exec);

// Every settings row, every template row, as maps from column to value.
Result<ValueList> GetInvoiceSettingsJSON(database::Pool& db);
Result<ValueList> GetInvoiceTemplatesJSON(database::Pool& db);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::InvoiceTemplate> {
  using T = qd::models::InvoiceTemplate;
  static constexpr std::string_view name = "InvoiceTemplate";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, InvFootNote, "inv_foot_note", "inv_foot_note"),
      QD_FIELD(T, InvNoLen, "inv_no_len", "inv_no_len"),
      QD_FIELD(T, InvNoStart, "inv_no_start", "inv_no_start"),
      QD_FIELD(T, InvPrfx, "inv_prfx", "inv_prfx"),
      QD_FIELD(T, InvSufx, "inv_sufx", "inv_sufx"),
      QD_FIELD(T, InvTemplate, "inv_template", "inv_template"),
      QD_FIELD(T, InvTitle, "inv_title", "inv_title"),
      QD_FIELD(T, InvTopNote, "inv_top_note", "inv_top_note"),
      QD_FIELD(T, Invoicing, "invoicing", "invoicing"),
      QD_FIELD(T, PosId, "pos_id", "pos_id"),
      QD_FIELD(T, PymtQrc, "pymt_qrc", "pymt_qrc"),
      QD_FIELD(T, Cgst, "cgst", "cgst"),
      QD_FIELD(T, Igst, "igst", "igst"),
      QD_FIELD(T, Sgst, "sgst", "sgst"),
      QD_FIELD(T, ShowTip, "show_tip", "show_tip"),
  };
};

template <>
struct qd::record::Describe<qd::models::InvoiceSettings> {
  using T = qd::models::InvoiceSettings;
  static constexpr std::string_view name = "InvoiceSettings";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, DefInvTmpl, "def_inv_tmpl", "def_inv_tmpl"),
      QD_FIELD(T, EnToken, "en_token", "en_token"),
      QD_FIELD(T, FssiLicNo, "fssi_lic_no", "fssi_lic_no"),
      QD_FIELD(T, InvTemplate, "inv_template", "inv_template"),
      QD_FIELD(T, RestoGstNo, "resto_gst_no", "resto_gst_no"),
      QD_FIELD(T, RestoGstType, "resto_gst_type", "resto_gst_type"),
      QD_FIELD(T, SacCode, "sac_code", "sac_code"),
  };
};
