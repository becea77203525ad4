// The master-data pulls from the cloud back office: companion-app versions,
// staff users, POS devices, the restaurant profile, the login sync data, the
// menu, the tables with their sections, and the promotions.
//
// Each pull sends one request (bearer token) through SendHTTPRequest, checks
// the reply, writes a JSON copy of the payload into the restaurant's files
// directory (all but the login sync data) and then publishes the payload in
// its process-wide cloud cache. The pulls write nothing to the store: the
// import (models/master_import.h) turns a cache into rows.
//
// A reply succeeds only when its `status` is the JSON number 1 (a missing
// status, null, "1", true or another number do not). A refused reply is an
// error for every pull except the POS devices and the promotions (no error:
// the POS-device cache is absent, the promotion cache keeps its value). A
// failed pull leaves its cache as it was (the POS-device cache, emptied at
// the start of every call, excepted).
//
// JSON copies: FilesPath/<RestoID>_<kind>.json, kinds "version", "users",
// "pos_devices", "resto_profile", "menu", "new_tables" and "promo_disc";
// the cached value with two blanks of indent and no line break at the end,
// object keys in ascending order (the menu in its records' field order). The
// directory is made when missing; each copy is replaced in one rename and
// is readable by this user only.
//
// Concurrency: pulls run on concurrent tasks. A cache is replaced whole, in
// one step, by a complete immutable value, and read as one snapshot (Get()).
// Writing the copy and publishing the cache happen under one lock per kind,
// so when two pulls of a kind overlap the last to publish wins for the copy
// and the cache alike.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/synchronized.h"
#include "backend/core/value.h"
#include "backend/utils/menu_transform.h"

namespace qd::api {

template <class T>
using Cache = Synchronized<std::shared_ptr<const T>>;  // nullptr: absent

extern Cache<ValueList> CaptainVersionList;  // the `data` list of get_cap_version_neo
extern Cache<ValueList> UsersList;           // the `data` list of get_users
extern Cache<ValueList> PosDevicesList;      // the `data` list of get_pos_devices
extern Cache<ValueMap> RestoProfileData;     // the whole `data` of the profile reply
extern Cache<ValueMap> LoginSyncData;        // the whole `data` of get_login_sync_data
extern Cache<std::vector<utils::OutputMenuCategory>> MenuList;  // sorted by item_cat_id
extern Cache<ValueMap> NewTablesData;        // exactly `tab_sections` and `tables`
extern Cache<ValueList> PromoDiscList;       // the `data` list of get_disc_promo_list

// Makes every cache absent. The login calls it first, so that nothing
// pulled for an earlier login (perhaps of another restaurant) is imported
// into this login's store.
void ClearMasterDataCaches();

// POST get_cap_version_neo {"cv": APP_VERSION, "product_id": PRODUCT_ID}.
// Errors: "failed HTTP Request : CAUSE" (logged "Error GetCaptainVersions:
// CAUSE"), "response status is not 1, message: MESSAGE", "failed to parse
// response data", the copy's errors (below).
Status GetCaptainVersions();

// POST get_users {"au": 1}. Errors as GetCaptainVersions (the transport
// failure logged "Error: CAUSE"). A refused reply therefore never lets a
// caller empty the users table.
Status GetUsers();

// GET get_pos_devices. The cache is made absent first; a refused reply is
// no error. Errors: "failed HTTP Request : CAUSE", "failed to parse response
// data", the copy's errors.
Status Get_pos_devices();

// POST get_login_sync_data {"sync_req": "resto_profile"}. The copy is
// written before `resto_profile` inside `data` is checked. Errors: "failed
// HTTP Request : CAUSE", "response status is not 1, message: MESSAGE",
// "failed to parse response data", "failed to parse resto_profile data" (the
// copy stays written), the copy's errors (a write failure unwrapped).
Status Get_Resto_Profile();

// POST get_login_sync_data {"sync_req": kinds}, the kinds comma-separated
// without blanks. No copy. Errors: "failed HTTP Request : CAUSE" (logged
// "SendHTTPRequest Get_Login_Sync_Data Error: CAUSE"), "response status is
// not 1, message: MESSAGE", "failed to parse response data".
Status Get_Login_Sync_Data(std::string_view kinds);

// POST get_oms_menu_pos {}. `data` (missing or null: an empty menu) is read
// as the compact menu, transformed and sorted by item_cat_id (equal ids keep
// their order). Errors: "failed HTTP Request: CAUSE", "response status is not
// 1, message: MESSAGE", "error parsing JSON into InputData: CAUSE", the
// copy's errors ("failed to marshal transformedData to JSON: ...").
Status GETOMSMenuNeo();

// POST get_pos_tables_new {}. Errors: "failed HTTP Request : CAUSE",
// "response status is not 1, message: MESSAGE", "failed to parse response
// data", "failed to parse tab_sections", "failed to parse tables", the
// copy's errors ("failed to marshal output to JSON: ...").
Status GetTables();

// GET get_disc_promo_list. A refused reply is no error and keeps the cache.
// Errors: "failed HTTP Request : CAUSE", "failed to parse response data",
// the copy's errors.
Status Get_promo_disc();

// The copy's errors: "failed to marshal responseMap to JSON: ...", "failed
// to create folder: ...", "failed to create file: ...", "failed to write
// JSON to file: ...". In every error of a pull the transport's HTTPError
// stays reachable (Find<services::HTTPError>()).

}  // namespace qd::api
