// Reports, checks, feedback and the update check land with their family;
// until then nothing is claimed.
#include "server/api.h"

bool handle_quality_api(int, const HttpRequest&) { return false; }
bool handle_update_api(int, const HttpRequest&) { return false; }
