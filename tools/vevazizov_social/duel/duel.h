// `duel/duel`: one bounded critique of an answer by an independent critic
// model (the OpenAI API or any compatible endpoint), sent once and never
// retried, or saved as a dry run; "check" reports the configuration.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::duel {

// The tool's error: one whole sentence, printed after "duel: ", exit 1.
struct DuelError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The strict reader's one failure; callers give it their own message.
struct JsonBad {};
// The output text could not be written whole.
struct SaveError {};

struct Endpoint {
  std::string base_url;
  std::string url;
  std::string api_style;  // "responses" or "chat"
  std::string label;      // "OpenAI", or the authority
  std::string authority;
  std::string host;
  std::string path;
  int32_t port = 443;
  bool is_openai = false;
  bool is_local = false;
  bool tls = true;
};

Endpoint endpoint();
std::string remove_dots(const std::string& path);
std::string configured_model(const vove::Val& override_model, const Endpoint& endpoint);
// The variable the key is read from. Only the OpenAI endpoint falls back to
// OPENAI_API_KEY: that key is never sent to another server.
std::string key_name(const Endpoint& endpoint);
std::string configured_key(const Endpoint& endpoint);

// RFC 8259 JSON over well-formed UTF-8, no duplicate keys, depth at most 900.
vove::Val decode_json(const std::string& text);

vove::Val read_packet(const std::string& path);
void validate_packet(const vove::Val& packet);
bool same_keys(const vove::Val& value, const std::vector<std::string>& keys);

vove::Val g(const vove::Val& value, const std::string& key, const vove::Val& def);
const std::string& critic_instructions();
vove::Val build_request(const vove::Val& packet, const std::string& model, int64_t max_output_tokens,
                        const std::string& api_style);

struct Reply {
  int64_t status = 0;
  std::string body;
  bool timed_out = false;
  bool failed = false;
};
Reply post(const Endpoint& endpoint, const std::vector<std::string>& header_lines, const std::string& body,
           double timeout_seconds);
Reply local_post(const Endpoint& endpoint, const std::vector<std::string>& header_lines, const std::string& body,
                 double timeout_seconds);

vove::Val fetch_critique(const vove::Val& request, const std::string& key, double timeout_seconds,
                         const vove::Val& round, const Endpoint& endpoint);
vove::Val parse_response(const vove::Val& reply, const vove::Val& round, const std::string& label);
vove::Val parse_chat_response(const vove::Val& reply, const vove::Val& round, const std::string& label,
                              const std::string& requested_model);
vove::Val result_of(const vove::Val& round, const vove::Val& model, const vove::Val& response_id,
                    const std::string& critique, const vove::Val& usage);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::duel
