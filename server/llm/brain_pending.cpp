// Until multi-model answers land, "/api/brain/stream" is not served.
#include "server/http.h"
#include "server/llm/llm.h"

void brain_stream(int sock, const ChatMessages&, const std::string&, const std::string&, const std::string&,
                  const std::vector<std::string>&, const std::string&, int, bool, const std::vector<std::string>&) {
  send_error(sock, 404, "Not found.");
}
