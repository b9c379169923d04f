// The computer's phone settings routes: "/api/phone" and the paths below it.
// Every answer is the state object, built under the store's mutex and sent
// after it is released so a slow client never holds up the phones.
#include "server/phone/phone.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/http/http.h"

namespace {

constexpr int64_t kCodeLifeMs = 600000;
constexpr int kListenWaitRounds = 20;
constexpr int kListenWaitMs = 100;
const char kNotSaved[] =
    "Could not save the phone settings on the server (is its disk full?). Free some space and try again.";

}  // namespace

void handle_phone_api(int sock, const HttpRequest& request) {
  const std::string& path = request.path;
  if (request.method == "GET" && path == "/api/phone") {
    Json state;
    {
      std::lock_guard<std::mutex> lk(g_phone_mu);
      phone_load_locked();
      state = phone_state_json_locked();
    }
    send_json(sock, 200, state);
    return;
  }
  if (request.method != "POST") {
    send_error(sock, 405, "Use POST.");
    return;
  }
  std::optional<Json> body = parse_request_json(request, sock);
  if (!body) return;

  std::unique_lock<std::mutex> lk(g_phone_mu);
  phone_load_locked();
  PhoneState& p = g_phone;
  if (path == "/api/phone/pairing") {
    if (!p.enabled || !p.listening) {
      lk.unlock();
      send_error(sock, 409, "Turn on \"Let my phone connect\" first.");
      return;
    }
    p.code = phone_new_code();
    p.code_expiry = now_ms() + kCodeLifeMs;
    p.wrong_tries.clear();
  } else if (path == "/api/phone/enable") {
    const Json* en = body->get("enabled");
    const bool enabled = en && en->is_bool() && en->as_bool();
    int port = p.port;
    if (const Json* pv = body->get("port"); pv && pv->is_number()) {
      // Range-checked as a double: converting a huge or non-finite number
      // to int first would be undefined.
      const double d = std::trunc(pv->as_number());
      if (!(d >= 1024 && d <= 65535)) {
        lk.unlock();
        send_error(sock, 400, "Choose a port between 1024 and 65535.");
        return;
      }
      port = static_cast<int>(d);
    }
    // A change that is not on disk would be undone by the next start, so it
    // takes effect only once saved.
    const bool was_enabled = p.enabled;
    const int was_port = p.port;
    p.enabled = enabled;
    p.port = port;
    if (!phone_save_locked()) {
      p.enabled = was_enabled;
      p.port = was_port;
      lk.unlock();
      send_error(sock, 500, kNotSaved);
      return;
    }
    phone_apply_locked();
    lk.unlock();
    if (enabled) {
      for (int i = 0; i < kListenWaitRounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kListenWaitMs));
        std::lock_guard<std::mutex> wait_lk(g_phone_mu);
        if (p.listening || !p.error.empty()) break;
      }
    }
    lk.lock();
  } else if (path == "/api/phone/pairing/cancel") {
    p.code.clear();
    p.code_expiry = 0;
  } else if (path == "/api/phone/devices/remove") {
    const std::string id = get_string(*body, "id", "");
    std::vector<PhoneDevice> before = p.devices;
    // A phone removed only in memory would be paired again after a restart.
    if (std::erase_if(p.devices, [&id](const PhoneDevice& d) { return d.id == id; }) > 0 &&
        !phone_save_locked()) {
      p.devices = std::move(before);
      lk.unlock();
      send_error(sock, 500, kNotSaved);
      return;
    }
  } else {
    lk.unlock();
    send_error(sock, 404, "Unknown phone request.");
    return;
  }
  Json state = phone_state_json_locked();
  lk.unlock();
  send_json(sock, 200, state);
}
