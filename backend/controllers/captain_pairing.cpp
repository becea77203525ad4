/*
 * Turns a staff user's record into what a phone scans to pair. GetCaptainDetails loads the user,
 * looks up the address, port and Wi-Fi, joins them into one text and has PairingQRImage encode and
 * draw it. The image is built wholly in memory: libqrencode gives the module grid, cairo paints
 * it, and the PNG bytes go straight into a data URI. No state is kept between calls.
 */
#include "backend/controllers/captain_pairing.h"

#include <cairo.h>
#include <fmt/format.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "backend/config/app_config.h"
#include "backend/database/db.h"
#include "backend/services/connectivity.h"
#include "backend/utils/base64.h"

namespace qd::controllers {
namespace {

constexpr int kImageSize = 256;
constexpr int kQuietZone = 4;  // modules of white around the code

struct QRcodeFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Cairo hands over the PNG in chunks, so each call appends; the explicit length matters because
// PNG data contains zero bytes.
cairo_status_t AppendPng(void* out, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<std::string> PairingQRImage(std::string_view text) {
  const std::string input(text);
  // Cleared first, so that an ERANGE left by an earlier call is not taken for a text that is too
  // long.
  errno = 0;
  // Version 0 lets the library pick the smallest symbol that holds the text.
  std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeString8bit(input.c_str(), 0, QR_ECLEVEL_M));
  if (!code) {
    if (errno == ERANGE) return Error("text too long for a QR code");
    return Error(fmt::format("QR encoding failed: {}", std::strerror(errno)));
  }

  // Whole pixels per module, so that every module is sharp; the quiet zone
  // shrinks only when a large code would not fit otherwise.
  const int modules = code->width;
  int margin = kQuietZone;
  while (margin > 0 && kImageSize / (modules + 2 * margin) < 1) --margin;
  const int scale = kImageSize / (modules + 2 * margin);
  if (scale < 1) return Error("QR code does not fit the image");
  // Division leaves spare pixels, which widen the border evenly: 29 modules give scale 256 / 37 =
  // 6 and offset (256 - 174) / 2 = 41.
  const int offset = (kImageSize - modules * scale) / 2;

  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kImageSize, kImageSize));
  std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // Only the lowest bit of a module's byte says dark or light; the others are the encoder's
      // own flags.
      if (code->data[y * modules + x] & 1) {
        cairo_rectangle(cr.get(), offset + x * scale, offset + y * scale, scale, scale);
      }
    }
  }
  cairo_fill(cr.get());
  // Cairo's errors stick to the context, and a failed creation returns an error object instead of
  // null, so this one check covers every call above.
  if (cairo_status_t st = cairo_status(cr.get()); st != CAIRO_STATUS_SUCCESS) {
    return Error(std::string("failed to draw QR code: ") + cairo_status_to_string(st));
  }
  cairo_surface_flush(surface.get());

  std::string png;
  if (cairo_status_t st = cairo_surface_write_to_png_stream(surface.get(), AppendPng, &png);
      st != CAIRO_STATUS_SUCCESS) {
    return Error(std::string("failed to encode QR code as PNG: ") + cairo_status_to_string(st));
  }
  return "data:image/png;base64," + utils::Base64Encode(png);
}

Status GetCaptainDetails(database::Pool& db, const services::Connectivity& net, int64_t user_id,
                         models::CaptainUser& user) {
  if (Status s = models::GetUserById(db, user_id, user); !s.ok()) {
    return Error::Wrap("Error getting user details", s.error());
  }
  if (user.IsConnected) return Ok();

  auto ip = services::GetOutboundIP(net.Settings());
  if (!ip.ok()) return Error::Wrap("Error getting IP address", ip.error());
  const int64_t port = config::AppConfigInstance.Get().Port;
  std::string ssid = services::GetPOSWiFiSSID(net.Settings());
  std::string key = ssid.empty() ? std::string() : services::GetPOSWiFiPassword(net.Settings(), ssid);
  // A network without its key is dropped, so the text has five fields or seven, never six.
  if (ssid.empty() || key.empty()) {
    ssid.clear();
    key.clear();
  }

  std::string text = fmt::format("{}~{}~{}~{}~{}", *ip, port, user.Id, user.UserName, user.ShortName);
  if (!ssid.empty()) text += fmt::format("~{}~{}", ssid, key);
  auto qr = PairingQRImage(text);
  if (!qr.ok()) return Error::Wrap("error generating QR code", qr.error());

  // Filled only once every step that can fail has passed, so an error leaves no partial pairing
  // data.
  user.QrImage = std::move(*qr);
  user.IPAddress = std::move(*ip);
  user.Port = port;
  user.WifiSSID = std::move(ssid);
  user.WifiPWD = std::move(key);
  return Ok();
}

Result<std::vector<models::CaptainUser>> GetCaptainList(database::Pool& db) {
  auto users = models::FetchAllUsers(db);
  if (!users.ok()) return Error::Wrap("Error fetching users", users.error());
  return std::move(*users);
}

}  // namespace qd::controllers
