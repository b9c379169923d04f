// The review routes of one session (changes, diff, merge, discard, undo),
// dispatched by the agent router after its gate and session lookup. Private
// to server/engine/.
#pragma once

#include <string>

#include "server/engine/engine.h"

namespace eng {

// True when action was one of them and it answered.
bool handle_review_route(int fd, const std::string& action, const SessionPtr& s, const Json& body);

}  // namespace eng
