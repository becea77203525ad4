// The pairing data of the waiter ("Captain") app: what a waiter's phone
// scans to find the counter's LAN server and sign in as that waiter.
//
// The pairing text is the counter's LAN address, the LAN server port, the
// user's id, user name and short name and, when the counter is on a Wi-Fi
// network whose key it knows, that network's name and key, joined by "~"
// ("192.168.1.20~50510~7~ravi~RV~Cafe~key" or "192.168.1.20~50510~7~ravi~RV";
// a "~" inside a name is not escaped, as the app reads it). The QR code of
// that text (error correction M) is a 256 x 256 PNG handed to the page as a
// data URI.
//
// The pairing text carries the Wi-Fi key: neither is ever logged or stored.
// Every function reads the store it is given, the connectivity service and
// the configuration when it runs; safe from any task.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/models/users.h"
#include "backend/services/connectivity.h"

namespace qd::controllers {

// Fills `user` with the staff user `user_id` of `db` and, unless the user's app is
// connected already, its pairing fields (qr_image, ip_address, port and, when
// both are known, wifi_ssid and wifi_pwd). Errors: "Error getting user
// details: CAUSE" (the store's no-rows error stays reachable; the record
// keeps what was read), "Error getting IP address: CAUSE", "error
// generating QR code: CAUSE"; after an error no pairing field is set. The
// address and the Wi-Fi network are looked up where `net`'s settings say.
Status GetCaptainDetails(database::Pool& db, const services::Connectivity& net, int64_t user_id,
                         models::CaptainUser& user);

// Every staff user with the connection state of its app. Error: "Error
// fetching users: CAUSE".
Result<std::vector<models::CaptainUser>> GetCaptainList(database::Pool& db);

// The QR code of `text` as "data:image/png;base64,..." (a 256 x 256 PNG,
// error correction M, a quiet zone of four modules where the size allows).
// Errors: the encoder's ("text too long for a QR code", ...), the drawing's.
Result<std::string> PairingQRImage(std::string_view text);

}  // namespace qd::controllers
