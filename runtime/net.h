// The tools' way to the network and to other programs: two hooks that the
// server's start-up sets before any tool runs (the tools hold no HTTP client of
// their own), the offline switch, and a command runner with a time limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vevazizov {

struct HttpResp {
  int64_t status = 0;  // 0 when no HTTP answer came
  std::string body;
  std::string error;   // empty on success
};

struct HttpExReq {
  std::string url;
  std::string method = "GET";
  std::vector<std::string> headers;  // whole lines "Name: value"
  double timeout = 10;               // seconds, for connecting and for the whole transfer
  uint64_t max_bytes = 0;            // largest body wanted; 0 = no limit
  bool insecure = false;
  std::string body;
  bool has_body = false;
  bool follow_redirects = true;
  // Connect only to public addresses: each address is judged as it is
  // connected to, on every hop and with no proxy, so a name that changes its
  // answer after a check of its own cannot lead the request into this
  // machine or its network.
  bool public_only = false;
};

struct HttpExResp {
  int64_t status = 0;
  std::string final_url;
  std::string body;    // at most max_bytes + 1 bytes when max_bytes is set
  std::string error;
  std::vector<std::pair<std::string, std::string>> headers;
  bool dns_error = false;
  bool connect_error = false;
  bool timed_out = false;
  bool cert_error = false;
  bool blocked = false;  // public_only refused the address (connect_error is set too)
};

struct CmdResult {
  int rc = -1;  // exit status; -1 no start, signal or time-out; 127 could not execute
  std::string out;
};

using HttpHook = HttpResp (*)(const std::string& url, const std::vector<std::string>& headers,
                              long timeout, const std::string* body);
using HttpExHook = HttpExResp (*)(const HttpExReq& req);
using ExecHook = CmdResult (*)(const std::vector<std::string>& argv, int timeout);

HttpHook& http_hook();
HttpExHook& http_ex_hook();
ExecHook& exec_hook();

// True, with the offline error in resp.error, when ZOLVA_TOOL_OFFLINE is "1".
// The hooks the server installs refuse every request then too, before any
// name is looked up.
bool net_off(HttpResp& resp);
HttpResp http_get(const std::string& url, const std::vector<std::string>& headers, long timeout);
// Runs argv (looked up on PATH) with empty input, capturing standard output.
CmdResult run_cmd(const std::vector<std::string>& argv, int timeout);

// The same runner with its details: what the caller wants captured and how
// the child ended. The child leads its own process group, killed whole at
// the time limit; output past max_out is read and dropped.
struct RunSpec {
  bool merge_stderr = false;   // standard error into the same pipe, interleaved
  std::size_t max_out = std::size_t(256) << 20;
};
struct RunEnd {
  bool started = false;  // false also when the program could not be executed
  bool ended = false;    // ended within the time limit (then `status` holds its wait status)
  int status = 0;
  std::string out;
};
RunEnd run_program(const std::vector<std::string>& argv, int timeout, const RunSpec& spec);

}  // namespace vevazizov
