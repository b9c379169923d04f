// Web tools, image description, keys and usage: what other folders use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct Json;

// Counts one model call in the per-day usage ledger.
void usage_record(const std::string& provider, bool ok, long status, const std::string& error,
                  int64_t elapsed_ms);
// The answer text of a parsed chat-completions response, or nothing.
std::optional<std::string> extract_content(const Json& response);
