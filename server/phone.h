// The phone listener, its gate and the phone settings routes.
#pragma once

#include "server/http.h"

// Called first by handle_api: false at once off the phone listener; true when
// it has written the answer, false when the router should go on.
bool phone_remote_gate(int fd, const HttpRequest& req);
// True when phone access is unavailable in this process.
bool phone_feature_off();
// The phone settings routes: "/api/phone" and the paths under "/api/phone/".
void handle_phone_api(int fd, const HttpRequest& req);
// Whether the request carries the token of a paired phone.
bool phone_token_ok(const HttpRequest& req);
// Starts the phone listener when the stored settings say so; called once after
// the main listener is open.
void phone_boot();
