// Placeholder until the chat and model-test routes land: they are not claimed,
// so the router answers 404.
#include "server/api.h"

bool handle_chat_routes(int, const HttpRequest&, const Json&) { return false; }
