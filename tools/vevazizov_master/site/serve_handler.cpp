// One preview-server connection: the request line and header block with their
// limits, the response primitives, the standard error page and the request log.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/serving.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_serve {

namespace {

constexpr size_t kMaxLine = 65536;
constexpr size_t kMaxHeaderLines = 100;
constexpr size_t kMaxHeaderBlock = 65536;
// A pause between two pieces of a head may last as long as the deadline of
// the whole head allows; only that deadline ends it.
constexpr long long kHeadPauseMs = std::chrono::milliseconds(kHeadTime).count();

std::string latin1_to_utf8(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string rstrip_crlf(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

bool all_digits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::mutex& log_mutex() {
  // Never destroyed: handler threads may still log while the process exits.
  static std::mutex* m = new std::mutex;
  return *m;
}

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

bool Handler::send_all(const char* data, size_t size) {
  if (cut) return false;
  if (vove::send_paced(sock, data, size, pace) == vove::Sent::all) return true;
  cut = true;
  return false;
}

// Every line of the log reaches the user's terminal: whatever a request or a
// failure put in it goes out with its control codes escaped.
void log_line(const std::string& raw) {
  const std::string text = vove::control_escape_text(raw);
  std::lock_guard<std::mutex> lock(log_mutex());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string control_escape(const std::string& text) { return vove::control_escape(text, true); }

std::string str_repr(const std::string& text) { return vove::str_repr(text); }

std::pair<std::string, std::string> status_text(int code) {
  switch (code) {
    case 200: return {"OK", "Request fulfilled, document follows"};
    case 206: return {"Partial Content", "Partial content follows"};
    case 301: return {"Moved Permanently", "Object moved permanently -- see URI list"};
    case 400: return {"Bad Request", "Bad request syntax or unsupported method"};
    case 404: return {"Not Found", "Nothing matches the given URI"};
    case 414: return {"URI Too Long", "URI is too long"};
    case 416: return {"Range Not Satisfiable", "Cannot satisfy request range"};
    case 421: return {"Misdirected Request", "Server is not able to produce a response"};
    case 431:
      return {"Request Header Fields Too Large",
              "The server is unwilling to process the request because its header fields are too large"};
    case 501: return {"Not Implemented", "Server does not support this operation"};
    case 505: return {"HTTP Version Not Supported", "Cannot fulfill request"};
    default: return {"???", "???"};
  }
}

std::string html_escape_noquote(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string http_date(int64_t seconds) {
  static constexpr const char* days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  time_t t = static_cast<time_t>(seconds);
  struct tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string log_date(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%3s/%04d %02d:%02d:%02d", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void Handler::run() {
  try {
    handle_one_request();
  } catch (const vove::PyErr& e) {
    report(e.type + ": " + e.what());
  } catch (const std::exception& e) {
    report(std::string("Exception: ") + e.what());
  }
  if (cut || pushed_out()) {
    // A peer too slow for its response, or pushed out for a newcomer, is
    // reset: what the kernel still holds for it goes at once, instead of
    // trickling out to it after the close for as long as it keeps reading.
    const linger reset{1, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  } else {
    ::shutdown(sock, SHUT_WR);
  }
  // Off the list of connections that may be pushed out before the number is
  // given back, so no push can reach a connection that reuses it.
  release();
  ::close(sock);
}

void Handler::report(const std::string& text) {
  const std::string dashes(40, '-');
  log_line(dashes + "\nException occurred during processing of request from ('" + client_ip + "', " +
           std::to_string(client_port) + ")\n" + text + "\n" + dashes + "\n");
}

std::string Handler::readline(size_t limit) {
  for (;;) {
    const size_t nl = rbuf.find('\n', rpos);
    if (nl != std::string::npos && nl + 1 - rpos <= limit) {
      std::string line = rbuf.substr(rpos, nl + 1 - rpos);
      rpos = nl + 1;
      return line;
    }
    if (rbuf.size() - rpos >= limit) {
      std::string line = rbuf.substr(rpos, limit);
      rpos += limit;
      return line;
    }
    if (eof) {
      std::string line = rbuf.substr(rpos);
      rpos = rbuf.size();
      return line;
    }
    if (rpos > 1048576) {
      rbuf.erase(0, rpos);
      rpos = 0;
    }
    // The whole head has one deadline, however the bytes trickle in; a
    // peer past it, or pushed out for a newcomer, is dropped without an
    // answer. Other failures read as the end of the input.
    const vove::Recv got = vove::recv_by(sock, rbuf, head_deadline, kHeadPauseMs);
    if (got == vove::Recv::got) continue;
    if (got != vove::Recv::ended || pushed_out()) dropped = true;
    eof = true;
  }
}

void Handler::handle_one_request() {
  const std::string line = readline(kMaxLine + 1);
  if (dropped) return;
  if (line.size() > kMaxLine) {
    request_version.clear();
    command.clear();
    command_set = true;
    send_error(414, "", "");
    return;
  }
  if (line.empty()) return;
  if (!parse_request(line)) return;
  head_read();
  // A page on a foreign name that resolves to this computer (DNS rebinding)
  // sends that name: its requests may not read the folder.
  for (const auto& [name, value] : headers) {
    if (vove::lower(name) == "host" && !vove::local_host_name(value)) {
      send_error(421, "", "This server answers only requests addressed to localhost or an IP address");
      return;
    }
  }
  if (command == "GET") {
    send_head(true);
  } else if (command == "HEAD") {
    send_head(false);
  } else {
    send_error(501, "Unsupported method (" + str_repr(command) + ")", "");
  }
}

bool Handler::parse_request(const std::string& raw) {
  const std::string requestline = rstrip_crlf(latin1_to_utf8(raw));
  const std::vector<std::string> words = vove::split_ws(requestline);
  if (words.empty()) return false;
  if (words.size() >= 3) {
    const std::string& version = words.back();
    bool ok = version.rfind("HTTP/", 0) == 0;
    std::string number;
    std::vector<std::string> parts;
    if (ok) {
      number = version.substr(5);
      parts = vove::split(number, ".", -1);
      ok = parts.size() == 2;
      for (const std::string& p : parts) ok = ok && !p.empty() && p.size() <= 10 && all_digits(p);
    }
    if (!ok) {
      send_error(400, "Bad request version (" + str_repr(version) + ")", "");
      return false;
    }
    if (std::stoll(parts[0]) >= 2) {
      send_error(505, "Invalid HTTP version (" + number + ")", "");
      return false;
    }
    request_version = version;
  }
  if (words.size() != 2 && words.size() != 3) {
    send_error(400, "Bad request syntax (" + str_repr(requestline) + ")", "");
    return false;
  }
  if (words.size() == 2 && words[0] != "GET") {
    send_error(400, "Bad HTTP/0.9 request type (" + str_repr(words[0]) + ")", "");
    return false;
  }
  command = words[0];
  path = words[1];
  command_set = path_set = true;
  if (path.rfind("//", 0) == 0) {
    const size_t first = path.find_first_not_of('/');
    std::string reduced(1, '/');
    if (first != std::string::npos) reduced.append(path, first, std::string::npos);
    path = std::move(reduced);
  }

  std::vector<std::string> lines;
  size_t block = 0;
  for (;;) {
    std::string l = readline(kMaxLine + 1);
    if (dropped) return false;
    if (l.size() > kMaxLine) {
      send_error(431, "Line too long", "got more than 65536 bytes when reading header line");
      return false;
    }
    lines.push_back(l);
    if (lines.size() > kMaxHeaderLines) {
      send_error(431, "Too many headers", "got more than 100 headers");
      return false;
    }
    if (l == "\r\n" || l == "\n" || l.empty()) break;
    // A hundred lines of 64 KiB each would make every connection hold
    // megabytes: the lines together get the bound of one.
    block += l.size();
    if (block > kMaxHeaderBlock) {
      send_error(431, "Headers too long", "got more than 65536 bytes when reading the header block");
      return false;
    }
  }
  for (const std::string& rawline : lines) {
    const std::string l = rstrip_crlf(latin1_to_utf8(rawline));
    if (l.empty()) break;
    if (l[0] == ' ' || l[0] == '\t') {
      if (!headers.empty()) headers.back().second += l;
      continue;
    }
    const size_t colon = l.find(':');
    if (colon == std::string::npos) break;
    bool good = true;
    for (size_t i = 0; i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(l[i]);
      if (c < 33 || c > 126) good = false;
    }
    if (!good) break;
    size_t v = colon + 1;
    while (v < l.size() && (l[v] == ' ' || l[v] == '\t')) ++v;
    headers.emplace_back(l.substr(0, colon), l.substr(v));
  }
  return true;
}

void Handler::send_response(int code, const std::string& message) {
  log_request(code);
  if (request_version != "HTTP/0.9")
    headers_buffer += "HTTP/1.0 " + std::to_string(code) + " " +
                      (message.empty() ? status_text(code).first : message) + "\r\n";
  send_header("Server", "zuzev-ivazu/1.0.0");
  send_header("Date", http_date(static_cast<int64_t>(std::time(nullptr))));
}

void Handler::send_header(const std::string& name, const std::string& value) {
  if (request_version != "HTTP/0.9") headers_buffer += name + ": " + value + "\r\n";
}

bool Handler::end_headers() {
  send_header("Cache-Control", "no-store");
  if (request_version != "HTTP/0.9") headers_buffer += "\r\n";
  const bool ok = send_all(headers_buffer.data(), headers_buffer.size());
  headers_buffer.clear();
  return ok;
}

void Handler::send_error(int code, std::string message, std::string explain) {
  const auto [shortmsg, longmsg] = status_text(code);
  if (message.empty()) message = shortmsg;
  if (explain.empty()) explain = longmsg;
  log_message("code " + std::to_string(code) + ", message " + message);
  send_response(code, message);
  send_header("Connection", "close");
  std::string body;
  if (code >= 200 && code != 204 && code != 205 && code != 304) {
    const std::string c = std::to_string(code);
    body = "<!DOCTYPE HTML>\n"
           "<html lang=\"en\">\n"
           "    <head>\n"
           "        <meta charset=\"utf-8\">\n"
           "        <title>Error response</title>\n"
           "    </head>\n"
           "    <body>\n"
           "        <h1>Error response</h1>\n"
           "        <p>Error code: " +
           c + "</p>\n        <p>Message: " + html_escape_noquote(message) +
           ".</p>\n        <p>Error code explanation: " + c + " - " + html_escape_noquote(explain) +
           ".</p>\n    </body>\n</html>\n";
    send_header("Content-Type", "text/html;charset=utf-8");
    send_header("Content-Length", std::to_string(body.size()));
  }
  end_headers();
  if (command != "HEAD" && !body.empty()) send_all(body.data(), body.size());
}

void Handler::log_request(int code) const {
  if (cfg->quiet) return;
  if (code < 400 && !cfg->verbose) return;
  // Method and target come from the network: control codes in them must not
  // reach the user's terminal.
  const std::string method = command_set ? control_escape(command) : "None";
  const std::string target = path_set ? control_escape(path) : "None";
  log_line("  " + std::to_string(code) + " " + method + " " + target + "\n");
}

void Handler::log_message(const std::string& message) const {
  if (!cfg->verbose || cfg->quiet) return;
  log_line(client_ip + " - - [" + log_date(static_cast<int64_t>(std::time(nullptr))) + "] " +
           control_escape(message) + "\n");
}

}  // namespace vevazizov::master_serve
