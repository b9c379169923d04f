// What the report and feedback handlers share inside server/quality: the
// hosted back end's address and key, and the one way a record is posted.
#pragma once

#include <string>

struct Json;

extern const char kBackendBase[];
extern const char kBackendPublishableKey[];

// Posts the record's compact JSON with the back end's three header lines,
// 15 s, a 100,000-byte answer cap and the private-address guard. "" when the
// back end accepted it (2xx); else the fetch error, "\x01rate" for its rate
// limit (400 with "Too many"), or "HTTP " + status. status gets the status.
std::string backend_post(const std::string& url, const Json& record, long long& status);

// The environment variable when set and not empty, else fallback.
std::string env_or(const char* name, const std::string& fallback);
