#include "backend/print_pdf/kot_ticket.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "backend/config/labels.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"
#include "backend/print_pdf/esepos.h"
#include "backend/print_pdf/ticket_text.h"

namespace qd::print_pdf {

namespace {

using models::OrderItem;
using models::TableKot;

// Item change bits of `is_edited`, and its value for a line an edit added.
constexpr int64_t kQtyChanged = 1;
constexpr int64_t kInstructionChanged = 2;
constexpr int64_t kVariantChanged = 4;
constexpr int64_t kAddonsChanged = 16;
constexpr int64_t kLineAdded = 9;

// GS ! 0: character size back to normal before the closing rule.
constexpr std::string_view kSizeNormal = std::string_view("\x1D\x21\x00", 3);
// Three reverse-printed blanks (GS B 1, blank, GS B 0): the banner of an
// edited KOT.
constexpr std::string_view kEditedBanner = std::string_view(
    "[C]\x1D\x42\x01 \x1D\x42\x00 \x1D\x42\x01 \x1D\x42\x00 \x1D\x42\x01 \x1D\x42\x00", 26);

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// An item name or instruction as it stands on a ticket: quoted, white space
// around it trimmed.
std::string QuotedTrimmed(std::string_view text) { return std::string(TrimSpace(QuoteTicketText(text))); }

// A stored "YYYY-MM-DD HH:MM:SS" as a wall-clock reading; nothing when it is
// absent, empty or not of that form.
std::optional<std::chrono::sys_seconds> ReadTicketTime(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return ParseWallClockIn(*text, "UTC");
}

// The zero time, 0001-01-01 00:00:00: what an unreadable KOT time prints as.
std::chrono::sys_seconds ZeroTime() {
  return std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1};
}

// "05-Mar" and "14:30".
std::string DayMonth(std::chrono::sys_seconds t) {
  std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:02}-{}", static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1]);
}
std::string HourMinute(std::chrono::sys_seconds t) {
  std::chrono::hh_mm_ss hms{t - std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:02}:{:02}", hms.hours().count(), hms.minutes().count());
}

void LineEnd(std::string& buf) { buf.append(kLineEnd); }

// A wide line of dashes across the paper, then the line end.
void Rule(std::string& buf, int cols) {
  wideFont(buf, "[L]" + std::string(static_cast<size_t>(std::max(0, cols / 2)), '-'));
  LineEnd(buf);
}

bool KotDeleted(const TableKot& kot) { return kot.SoftDelete.has_value() && *kot.SoftDelete != 0; }

// "XX" removed (or the whole KOT deleted), "++" added by an edit, "**"
// quantity, variant or add-ons changed, "" otherwise.
std::string_view Marker(const OrderItem& item, bool kot_deleted) {
  if (kot_deleted || item.SoftDelete != 0) return "XX";
  if (item.IsEdited == kLineAdded) return "++";
  if (item.IsEdited & (kQtyChanged | kVariantChanged | kAddonsChanged)) return "**";
  return "";
}

kotFontSpec scaledFor(kotFontSpec s, int cols) {
  if (cols == 48 || cols <= 0) return s;
  auto scale = [cols](int w) { return std::max(1, static_cast<int>(std::floor(w * cols / 48.0 + 0.5))); };
  s.w0 = scale(s.w0);
  s.w1 = scale(s.w1);
  s.w2 = scale(s.w2);
  s.w3 = scale(s.w3);
  s.w4 = scale(s.w4);
  return s;
}

kotFontSpec calibratedFor(kotFontSpec s, int cols, int cdw) {
  if (cdw < 1) return scaledFor(std::move(s), cols);
  s.w0 = cdw;
  s.w1 = std::max(1, cdw - s.w2);
  s.w3 = std::max(1, cdw - s.w4);
  return s;
}

// ---- Sub-lines ------------------------------------------------------------

// The texts of the two layouts: name first (P1) and quantity first (P2).
struct LayoutTexts {
  std::string_view variant;      // indent of the variant line, after "[L]"
  std::string_view addon;        // indent of the add-on lines
  std::string_view ncv;          // indent of the no-charge label
  std::string_view instruction;  // indent of the instructions (no tag)
  int addon_first;               // add-on capacity of the first line
  int addon_later;               // and of the later lines
};
constexpr LayoutTexts kNameFirst{"   ", "   ", "   ", "   ", 43, 45};
constexpr LayoutTexts kQtyFirst{"          ", "        ", "          ", "          ", 35, 37};

// The "name" of the variant object, or nothing.
std::optional<std::string> VariantName(const std::string& vrnt_json) {
  if (vrnt_json.empty() || vrnt_json == "null") return std::nullopt;
  auto j = json::Parse(vrnt_json);
  if (!j.ok() || !j->is_object()) return std::nullopt;
  auto it = j->find("name");
  if (it == j->end() || !it->is_string()) return std::nullopt;
  std::string name = QuoteTicketText(it->get<std::string>());
  if (name.empty()) return std::nullopt;
  return name;
}

// The "name" of every add-on object; nothing when the list does not decode.
std::vector<std::string> AddonNames(const std::string& aoi_json) {
  if (aoi_json.empty() || aoi_json == "[]" || aoi_json == "null") return {};
  auto j = json::Parse(aoi_json);
  if (!j.ok() || !j->is_array()) return {};
  std::vector<std::string> names;
  for (const json::Json& addon : *j) {
    if (addon.is_null()) {
      names.emplace_back();
      continue;
    }
    if (!addon.is_object()) return {};
    auto it = addon.find("name");
    if (it == addon.end() || it->is_null()) {
      names.emplace_back();
    } else if (it->is_string()) {
      names.push_back(QuoteTicketText(it->get<std::string>()));
    } else {
      return {};
    }
  }
  return names;
}

// The instructions of `sp_inst`: the order screens store a JSON list of
// texts, the waiter app its note as plain text. A note that is no list is
// one instruction, so a waiter's "no onions" still reaches the kitchen; a
// list with other values than texts gives none.
std::vector<std::string> Instructions(const std::string& sp_inst) {
  auto j = json::Parse(sp_inst);
  if (!j.ok()) return {sp_inst};
  if (j->is_string()) return {j->get<std::string>()};
  if (!j->is_array()) return {};
  std::vector<std::string> out;
  for (const json::Json& e : *j) {
    if (e.is_null()) {
      out.emplace_back();
    } else if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else {
      return {};
    }
  }
  return out;
}

void WriteAddons(std::string& buf, const std::vector<std::string>& names, bool highlighted, const LayoutTexts& t,
                 const kotFontSpec& spec) {
  const int divisor = spec.w5 > 0 ? spec.w5 : 1;
  const int first_cap = std::max(1, t.addon_first / divisor) - (highlighted ? 1 : 0);
  const int later_cap = std::max(1, t.addon_later / divisor);

  // Names joined by ", " into lines of the capacities; a name that starts a
  // line has no comma before it.
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string piece = i == 0 ? names[i] : ", " + names[i];
    int cap = lines.empty() ? first_cap : later_cap;
    if (!current.empty() && cap < Len(current) + Len(piece)) {
      lines.push_back(std::move(current));
      current = names[i];
    } else {
      current += piece;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));

  const std::string indent = "[L]" + std::string(t.addon);
  for (size_t li = 0; li < lines.size(); ++li) {
    if (li == 0) {
      std::vector<std::string> pieces = wrapText(lines[li], first_cap);
      for (size_t pi = 0; pi < pieces.size(); ++pi) {
        std::string text = pi == 0 ? indent + (highlighted ? "-" : "") + "- " + pieces[pi] : indent + pieces[pi];
        highlighted ? kotSubFontBlack(buf, text, spec) : kotSubFont(buf, text, spec);
        LineEnd(buf);
      }
      continue;
    }
    for (const std::string& piece : wrapText(lines[li], later_cap)) {
      kotSubFont(buf, indent + piece, spec);
      LineEnd(buf);
    }
  }
}

// The variant, add-on, no-charge and instruction lines of an item, each
// followed by the line end. An instruction longer than the paper's `cols`
// is wrapped under itself.
void WriteSubLines(std::string& buf, const OrderItem& item, int64_t inv_type, const LayoutTexts& t,
                   const kotFontSpec& spec, int cols) {
  const bool live = item.SoftDelete == 0;

  if (std::optional<std::string> variant = VariantName(item.VrntJson)) {
    const bool highlighted = live && (item.IsEdited & kVariantChanged) && !(item.IsEdited & kAddonsChanged);
    std::string text = "[L]" + std::string(t.variant) + (highlighted ? "-" : "") + "- " + *variant;
    highlighted ? kotSubFontBlack(buf, text, spec) : kotSubFont(buf, text, spec);
    LineEnd(buf);
  }

  std::vector<std::string> addons = AddonNames(item.AoiJson);
  if (!addons.empty()) WriteAddons(buf, addons, live && (item.IsEdited & kAddonsChanged), t, spec);

  if (item.KotNcv != 0) {
    kotSubFont(buf, "[L]" + std::string(t.ncv) + "(" + config::NcvLabel(item.KotNcv) + ")", spec);
    LineEnd(buf);
  }

  std::vector<std::string> instructions = Instructions(item.SpInst);
  if (!instructions.empty() && inv_type != 8 && inv_type != 9) {
    const bool changed = live && ((item.IsEdited & kInstructionChanged) || item.IsEdited == kLineAdded);
    const std::string prefix = std::string(t.instruction) + (changed ? "-- " : "- ");
    for (const std::string& raw : instructions) {
      std::string instruction = QuotedTrimmed(raw);
      if (instruction.empty()) continue;
      if (Len(prefix) + Len(instruction) <= cols) {
        kotSubFontBlack(buf, prefix + instruction, spec);
        LineEnd(buf);
        continue;
      }
      const std::vector<std::string> pieces = wrapKotItemName(instruction, cols - Len(prefix));
      for (size_t i = 0; i < pieces.size(); ++i) {
        kotSubFontBlack(buf, (i == 0 ? prefix : Spaces(Len(prefix))) + pieces[i], spec);
        LineEnd(buf);
      }
    }
  }
}

// ---- Item sections ----------------------------------------------------------

std::string QuantityText(const OrderItem& item, std::string_view marker) {
  return marker == "XX" ? "X" : std::to_string(item.ItemQty);
}

void NameFirstSection(std::string& buf, const std::vector<const OrderItem*>& items, bool kot_deleted,
                      int64_t inv_type, const kotFontSpec& spec, int cols) {
  checkStrLCR(buf, cols / 3, "Item", cols / 3, "", cols / 3, "Qty");
  LineEnd(buf);
  Rule(buf, cols);
  for (const OrderItem* item : items) {
    std::string_view marker = Marker(*item, kot_deleted);
    std::string quantity = QuantityText(*item, marker);
    std::string name = (marker.empty() ? "" : std::string(marker) + " ") + AsciiUpper(QuotedTrimmed(item->ItemName));
    if (Len(name) <= spec.w1) {
      itemQTY(buf, name, quantity, spec);
    } else {
      // Continuation lines start under the name, after the marker.
      std::vector<std::string> pieces = wrapKotItemName(name, marker.empty() ? spec.w1 : spec.w1 - 3);
      itemQTY(buf, pieces[0], quantity, spec);
      for (size_t i = 1; i < pieces.size(); ++i) {
        LineEnd(buf);
        itemQTY(buf, (marker.empty() ? "" : "   ") + pieces[i], "", spec);
      }
    }
    LineEnd(buf);
    WriteSubLines(buf, *item, inv_type, kNameFirst, spec, cols);
    LineEnd(buf);
  }
}

void QuantityFirstSection(std::string& buf, const std::vector<const OrderItem*>& items, bool kot_deleted,
                          int64_t inv_type, const kotFontSpec& spec, int cols) {
  normalFont(buf, "[L]Qty" + Spaces(std::max(spec.w4, 4) - 3) + "Item");
  LineEnd(buf);
  Rule(buf, cols);
  for (const OrderItem* item : items) {
    std::string_view marker = Marker(*item, kot_deleted);
    std::string quantity = QuantityText(*item, marker);
    const std::string suffix = marker.empty() ? std::string() : fmt::format(" {}", marker);
    qtyDescriptionSuffixed(buf, quantity, AsciiUpper(QuotedTrimmed(item->ItemName)), suffix, spec);
    LineEnd(buf);
    WriteSubLines(buf, *item, inv_type, kQtyFirst, spec, cols);
    LineEnd(buf);
  }
}

// "[R]Deleted: 05-Mar 14:30" for a deleted KOT, "[R]Edited: ..." for an
// edited one, each only when its time is readable.
void Footer(std::string& buf, const TableKot& kot) {
  std::optional<std::chrono::sys_seconds> when;
  std::string_view label;
  if (KotDeleted(kot) && kot.SoftDeleteAt && !kot.SoftDeleteAt->empty()) {
    when = ReadTicketTime(kot.SoftDeleteAt);
    label = "Deleted: ";
  } else if (kot.IsEdited != 0 && kot.UpdatedAt && !kot.UpdatedAt->empty()) {
    when = ReadTicketTime(kot.UpdatedAt);
    label = "Edited: ";
  }
  if (!when) return;
  normalFont(buf, "[R]" + std::string(label) + DayMonth(*when) + " " + HourMinute(*when));
  LineEnd(buf);
}

std::string BuildTicket(const TableKot& kot, const std::vector<const OrderItem*>& items,
                        const models::InvoiceMaster& invoice, int64_t guests, int64_t print_option,
                        const kotFontSpec& spec, int cols) {
  const bool deleted = KotDeleted(kot);
  const std::string waiter = QuoteTicketText(kot.ShortName);
  std::string buf;
  initPrinter(buf);
  if (kot.IsEdited != 0) {
    wideFont(buf, kEditedBanner);
    LineEnd(buf);
  }
  if (deleted) {
    Rule(buf, cols);
    wideFont(buf, "[C]DELETED BY " + waiter);
    LineEnd(buf);
  }
  Rule(buf, cols);

  // The instance id is "<invoice>_<table>_<KOT number>"; "..." tells the
  // kitchen that earlier KOTs of the order exist.
  std::vector<std::string> parts = Split(kot.KotInstanceId, "_");
  std::string number = parts.size() >= 3 ? QuoteTicketText(parts[2]) : std::to_string(kot.OrderInstance);
  const bool later_kot = ParseInt64(number).value_or(0) >= 2;
  wideFont(buf, "[C]" + QuoteTicketText(invoice.TabLabel) + "/" + number + "/" + waiter + (later_kot ? "..." : ""));
  LineEnd(buf);
  LineEnd(buf);

  generateKOTLine(buf, ReadTicketTime(kot.CreatedAt).value_or(ZeroTime()), "", guests, cols);
  Rule(buf, cols);

  if (print_option == 1) {
    NameFirstSection(buf, items, deleted, invoice.InvType, spec, cols);
  } else {
    QuantityFirstSection(buf, items, deleted, invoice.InvType, spec, cols);
  }

  buf.append(kSizeNormal);
  Rule(buf, cols);
  Footer(buf, kot);
  buf.append(kCutSequence);
  return buf;
}

Error FileError(std::string_view context, const std::string& path, int err) {
  return Error::Wrap(context, Error(fmt::format("open {}: {}", path, std::generic_category().message(err))));
}

Status WriteTicketFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return FileError("error creating file", path, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Error::Wrap("error writing to file",
                         Error(fmt::format("write {}: {}", path, std::generic_category().message(err))));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    return Error::Wrap("error writing to file",
                       Error(fmt::format("close {}: {}", path, std::generic_category().message(errno))));
  }
  return Ok();
}

}  // namespace

kotFontSpec specForTier(std::string_view tier, int cols, int cdw) {
  const std::string normal(kNormalMode);
  const std::string bold = normal + std::string(kBoldOn);
  if (tier == "large") {
    return calibratedFor({std::string("\x1B\x21\x30\x1B\x45\x00", 6), normal, bold, 24, 21, 3, 20, 4, 1}, cols, cdw);
  }
  if (tier == "medium") {
    return calibratedFor({std::string("\x1B\x21\x28\x1B\x45\x00", 6), normal, bold, 24, 21, 3, 20, 4, 1}, cols, cdw);
  }
  return scaledFor({std::string("\x1B\x21\x21\x1B\x45\x00", 6), normal, bold, 32, 29, 3, 28, 4, 1}, cols);
}

void generateKOTLine(std::string& buf, std::chrono::sys_seconds time, std::string_view centre, int64_t guests,
                     int cols) {
  const std::string left = DayMonth(time) + " <b>" + HourMinute(time);
  const int third = cols / 3;
  // On narrow paper a third of the line cannot hold the date and the time:
  // the left field takes what it needs from the centre.
  const int left_width = std::max(third, Len(left) - Len("<b>"));
  const int centre_width = std::max(0, third - (left_width - third));
  checkStrLCR(buf, left_width, left, centre_width, centre, third, fmt::format("Pax:{}", guests));
  LineEnd(buf);
}

void itemQTY(std::string& buf, std::string_view name, std::string_view quantity, const kotFontSpec& spec) {
  std::string q(quantity);
  if (Len(quantity) < 5) {
    int half = std::max(0, (spec.w2 - Len(quantity)) / 2);
    q = Spaces(half) + q + Spaces(half);
  }
  std::string_view name_part = Cut(name, spec.w1);
  std::string line = spec.head;
  line += name_part;
  line += Spaces(spec.w0 - Len(name_part) - Len(q));
  line += q;
  WriteTicketLine(buf, line, LineMarkup::kNone);
}

void qtyDescriptionSuffixed(std::string& buf, std::string_view quantity, std::string_view name,
                            std::string_view suffix, const kotFontSpec& spec) {
  const int room = std::max(0, spec.w3 - Len(suffix));
  std::vector<std::string> pieces;
  std::string name_part(name);
  if (Len(name) > room) {
    pieces = wrapKotItemName(name, room);
    name_part = pieces[0];
  } else if (!suffix.empty()) {
    name_part += Spaces(room - Len(name));  // so the marker ends at the column's edge
  }
  std::string out = spec.head + std::string(quantity) + Spaces(spec.w4 - Len(quantity)) + name_part;
  out += suffix;
  for (size_t i = 1; i < pieces.size(); ++i) {
    out += kLineEnd;
    out += spec.head + Spaces(spec.w4) + pieces[i];
  }
  WriteTicketLine(buf, out, LineMarkup::kNone);
}

void kotSubFont(std::string& buf, std::string_view line, const kotFontSpec& spec) {
  WriteTicketLine(buf, spec.sub + std::string(line), LineMarkup::kAlignment);
}

void kotSubFontBlack(std::string& buf, std::string_view line, const kotFontSpec& spec) {
  WriteTicketLine(buf, spec.subBold + std::string(line), LineMarkup::kAlignment);
}

Status GenerateKOTTicket(const models::TableKot& kot, const models::InvoiceMaster* invoice, int64_t printOption,
                         std::string_view fontTier, const std::vector<int64_t>& categoryIds, const std::string& outFile,
                         int64_t colsA, int64_t colsDoubleWidth) {
  const int cols = colsA > 0 ? static_cast<int>(colsA) : 48;
  const kotFontSpec spec = specForTier(fontTier, cols, static_cast<int>(colsDoubleWidth));
  const std::string file = outFile.empty() ? "kot.bin" : outFile;

  std::vector<const OrderItem*> in_scope;
  for (const OrderItem& item : kot.Item) {
    if (categoryIds.empty() || std::find(categoryIds.begin(), categoryIds.end(), item.KitCat) != categoryIds.end()) {
      in_scope.push_back(&item);
    }
  }
  log::Printf("DEBUG FetchKOTAndGenerateTicket: kotId={} categoryFilter={} itemsBefore={} itemsAfter={} outFile={}",
              kot.Id, IdList(categoryIds), kot.Item.size(), in_scope.size(), file);
  // Lines removed by an earlier edit are no news for the kitchen any more.
  std::vector<const OrderItem*> items;
  for (const OrderItem* item : in_scope) {
    if (!(item->SoftDelete == 1 && item->IsEdited == 0)) items.push_back(item);
  }
  const models::InvoiceMaster none;
  return WriteTicketFile(file, BuildTicket(kot, items, invoice ? *invoice : none, invoice ? invoice->NoOfPpl : 1,
                                           printOption, spec, cols));
}

Status FetchKOTAndGenerateTicket(database::DBExecutor& db, int64_t kotId, int64_t invoiceId, int64_t printOption,
                                 std::string_view fontTier, const std::vector<int64_t>& categoryIds,
                                 const std::string& outFile, int64_t colsA, int64_t colsDoubleWidth) {
  console::Printf("Start KOT Print..... {} {} {}\n", kotId, invoiceId, printOption);

  auto kot = models::GetKotsByKotId(db, kotId);
  if (!kot.ok()) return Error::Wrap("failed to fetch KOT", kot.error());
  auto read = models::GetInvoiceByID(db, invoiceId == -1 ? kot->InvId : invoiceId);
  if (!read.ok()) {
    console::Printf("Error fetching records from 33 GetCustomerDetailsByInvoiceId: {}\n", read.error().Text());
  }
  return GenerateKOTTicket(*kot, read.ok() ? &*read : nullptr, printOption, fontTier, categoryIds, outFile, colsA,
                           colsDoubleWidth);
}

}  // namespace qd::print_pdf
