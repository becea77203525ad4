/*
 * Asks for a verdict on the configured version and turns it into the shared answer map. After a
 * reply with status 1, two fields are judged independently and in order: `new_ver` may publish an
 * offer, then `force` may replace it with a refusal. Both publish a new map, so a reader holding
 * the earlier pointer is undisturbed.
 */
#include "backend/api/app_version.h"

#include "backend/api/value_text.h"
#include "backend/config/app_config.h"
#include "backend/core/log.h"
#include "backend/services/http_request.h"

namespace qd::api {

Synchronized<std::shared_ptr<const ValueMap>> appVersionResponse;

namespace {

// Holding its own pointer keeps the map alive while it is formatted, even if another check
// publishes a new one meanwhile.
std::string KeptAnswerText() {
  auto kept = appVersionResponse.Get();
  return kept ? ValueText(Value(*kept)) : ValueText(Value());
}

}  // namespace

Status CheckAppVersion() {
  const config::AppConfig cfg = config::AppConfigInstance.Get();
  if (cfg.APP_VERSION == "0.0.0.0") {
    log::Write("DEBUG: Skip Qorvel Dide Version Check...");
    return Ok();
  }
  log::Write("INFO: Qorvel Dide Version Checking...");
  const ValueMap body{{"cv", cfg.APP_VERSION}, {"product_id", cfg.PRODUCT_ID}};
  ValueMap reply;
  // Version numbers each way: both bodies may be logged when the check fails.
  auto sent = services::SendHTTPRequest("POST", cfg.APIBaseURL + "chk_app_version_neo", body, false, reply,
                                        services::LogBodies{.Request = true, .Answer = true});
  if (!sent.ok()) {
    log::Printf("Error SendHTTPRequest : {}", sent.error().Text());
    return Error("failed HTTP request: " + sent.error().Text());
  }
  const Value r(std::move(reply));
  log::Printf("DEBUG: responseMap : {}", ValueText(r));

  if (!IsNumber(r["status"], 1)) return StatusNotOne(r);

  const Value& new_ver = r["new_ver"];
  if (!new_ver.is_nil()) {
    // A `new_ver` of the wrong kind is only logged and `force` is still judged, whereas a `force`
    // of the wrong kind ends the check with an error.
    if (new_ver.kind() != Kind::Double) {
      log::Printf("WARNING: response 'anyNewVersion' field not found or not a float64., message: {}",
                  ValueText(r["message"]));
    } else if (new_ver.as_double() == 1) {
      const Value& data = r["data"];
      // Leaves before `force` is looked at, and the answer kept earlier stays in place.
      if (data.kind() != Kind::Map) return Error("failed to parse response data");
      appVersionResponse.Set(std::make_shared<const ValueMap>(data.as_map()));
    }
  }
  log::Printf("DEBUG: {}", KeptAnswerText());

  const Value& force = r["force"];
  if (!force.is_nil()) {
    if (force.kind() != Kind::Double) {
      return Error("WARNING: response 'force' field not found or not a float64., message: " +
                   ValueText(r["message"]));
    }
    // Comes after the offer so that a refusal wins: with new_ver 1 and force 9 the offer is
    // published first and then replaced. The message is checked before publishing, because the
    // refusal map is built from it.
    if (force.as_double() == 9) {
      if (!r["message"].is_string()) return Error("WARNING: response 'message' field not found or not a string.");
      appVersionResponse.Set(std::make_shared<const ValueMap>(
          ValueMap{{"force", Value(9)}, {"version_msg", r["message"].as_string()}}));
      log::Write("FATAL: Invalid App Version detected.");
    }
  }
  // A refused build also ends here with Ok; callers learn of it from force 9 in
  // appVersionResponse, not from the status.
  return Ok();
}

}  // namespace qd::api
