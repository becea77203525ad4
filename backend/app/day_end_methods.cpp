// The day end (may the business day close; the next business date once the
// back office closed it), the link into the web back office, and the payment
// QR image of the header.
#include "backend/api/account.h"
#include "backend/app/page_answers.h"
#include "backend/app/session_methods.h"
#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/database/models/invoice_reports.h"
#include "backend/database/models/invoice_sync.h"
#include "backend/database/models/user_info.h"
#include "backend/utils/image_base64.h"

namespace qd::app {

config::SendResponse CheckDayEnd(AppContext& ctx) {
  return PendingCounts(ctx, "ERROR: CountLocalPendingData err in CheckDayEnd:",
                               "ERROR: CountPendingSyncInvoices err in CheckDayEnd:");
}

config::SendResponse UpdateOMSDate(AppContext& ctx, const std::string& oms_date, int64_t oms_date_id) {
  auto db = OpenStore(ctx);
  Result<bool> updated = db.ok() ? models::UpdateOMSDate(**db, oms_date, oms_date_id) : Result<bool>(db.error());
  if (!updated.ok()) {
    log::Printf("Error updating OMS date UpdateOMSDate: {}", updated.error().Text());
    return Failed("Error updating OMS date: " + updated.error().Text(), updated.error());
  }
  // The new business day starts with an empty record of accepted uploads;
  // the failed ones stay in the queue.
  Result<int64_t> cleared = models::ClearSyncedSyncStatuses(**db);
  if (!cleared.ok()) {
    log::Printf("WARN: failed to clear synced invoice_sync_status rows at Day End: {}", cleared.error().Text());
  } else if (*cleared > 0) {
    log::Printf("INFO: Day End cleared {} synced invoice_sync_status rows", *cleared);
  }
  return Succeeded({}, "Successfully updated OMS date");
}

config::SendResponse QorvelWebLoginURL() {
  // The link logs the user in once: it goes to the page and nowhere else.
  Result<std::string> url = api::GenerateDeskLoginToken();
  if (!url.ok()) {
    log::Printf("ERROR: GenerateDeskLoginToken in QorvelWebLoginURL: {}", url.error().Text());
    return Failed(url.error());
  }
  return Succeeded({{"redirect_url", *url}}, "Successfully generated web login url");
}

config::SendResponse GetUPIQRCode() {
  const std::string path = config::UPIQRCIMGPath.load();
  if (path.empty()) {
    log::Write("UPI QR Code image path is not configured.");
    return Refused("Not Found QRC");
  }
  Result<std::string> image = utils::ImageToBase64(path, true);
  if (!image.ok()) {
    log::Printf("Error converting UPI QR code image to Base64: {} {}", path, image.error().Text());
    return Succeeded({{"upi_qrc_url", ""}}, "Successfully Get QRC");
  }
  return Succeeded({{"upi_qrc_url", *image}}, "Successfully Get QRC");
}

}  // namespace qd::app
