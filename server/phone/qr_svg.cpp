// The pairing QR code drawn as one line of SVG plus a row-by-row bitmap that
// the settings screen can also draw itself.
#include "server/phone/phone.h"

#include <qrcodegen/qrcodegen.hpp>

#include <exception>

namespace {
// Light modules around the symbol so that phone cameras find its edge on any
// background.
constexpr int kQuietZone = 2;
}  // namespace

QrSvg qr_svg(const std::string& text) {
  QrSvg out;
  try {
    qrcodegen::QrCode qr = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
    const int n = qr.getSize();
    const int side = n + 2 * kQuietZone;
    std::string path;
    out.rows.reserve(static_cast<size_t>(n));
    for (int y = 0; y < n; ++y) {
      std::string row(static_cast<size_t>(n), '0');
      for (int x = 0; x < n; ++x) {
        if (!qr.getModule(x, y)) continue;
        row[static_cast<size_t>(x)] = '1';
        path.append("M").append(std::to_string(x + kQuietZone));
        path.append(",").append(std::to_string(y + kQuietZone)).append("h1v1h-1z");
      }
      out.rows.push_back(std::move(row));
    }
    out.svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(side) + " " +
              std::to_string(side) +
              "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>"
              "<path fill=\"#000\" d=\"" +
              path + "\"/></svg>";
  } catch (const std::exception&) {
    // Only a text beyond the largest QR version gets here (a pairing page
    // address set absurdly long); the link and the code still work without it.
    out = QrSvg{};
  }
  return out;
}
