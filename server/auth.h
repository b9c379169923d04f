// Password login, sessions and the request gate.
#pragma once

#include "server/http.h"

// Serves every path under "/api/auth/"; writes exactly one response.
void handle_auth(int fd, const HttpRequest& req);
// Whether the request may pass the sign-in gate.
bool auth_ok(const HttpRequest& req);
// True exactly when ZOLVA_AUTH is "off".
bool auth_disabled();
