// Placeholder until the phone remote lands: phone access is off.
#include "server/phone.h"

bool phone_remote_gate(int, const HttpRequest&) { return false; }
bool phone_feature_off() { return true; }
void handle_phone_api(int fd, const HttpRequest&) { send_error(fd, 404, "Phone access is not available in this copy."); }
bool phone_token_ok(const HttpRequest&) { return false; }
void phone_boot() {}
