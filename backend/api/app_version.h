// The application-version check: asks the back office whether this build is
// current and keeps the answer the screens need to offer or require an
// update, or to refuse a build the back office does not know.
//
// appVersionResponse is absent until a check keeps an answer, then replaced
// only by a later kept answer (never cleared, not by a failed check either):
//  - an offer: the reply's `data` object as it arrived (`force`,
//    `version_code`, `download_link`, `version_msg`);
//  - a build not recognised: {"force": 9, "version_msg": <the reply's
//    message>}.
// A kept map is never changed in place; readers take the pointer once.
//
// Thread-safe: checks may overlap (start-up, the header menu, the shell);
// each publishes a whole new map.
#pragma once

#include <memory>

#include "backend/core/error.h"
#include "backend/core/synchronized.h"
#include "backend/core/value.h"

namespace qd::api {

extern Synchronized<std::shared_ptr<const ValueMap>> appVersionResponse;

// POST {"cv": APP_VERSION, "product_id": PRODUCT_ID} to chk_app_version_neo
// without the bearer header. Skipped (no error) for the build "0.0.0.0".
// Errors: "failed HTTP request: <error>", "response status is not 1,
// message: <message>", "failed to parse response data" (an offer without a
// data object), "WARNING: response 'force' field not found or not a
// float64., message: <message>", "WARNING: response 'message' field not
// found or not a string.".
Status CheckAppVersion();

}  // namespace qd::api
