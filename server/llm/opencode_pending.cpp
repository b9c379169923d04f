// Until the OpenCode layer lands, routes of kind "opencode" fail like an
// OpenCode server that does not answer, so the chat falls back to the next
// route.
#include "server/llm/llm.h"

AttemptResult opencode_attempt(int, const OpenCodeSettings&, const std::string& model_id, const std::string&,
                               const std::string&, int, const std::string&) {
  AttemptResult r;
  r.error = model_id.find('/') == std::string::npos ? "Invalid OpenCode model id."
                                                    : "The OpenCode layer is not reachable.";
  return r;
}
