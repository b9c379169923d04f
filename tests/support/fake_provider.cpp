#include "support/fake_provider.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace zt {

FakeProvider::FakeProvider(const std::string& config_json, const std::string& script) {
  tmp_ = new TempDir();
  const std::string port_file = tmp_->file("port");
  const std::string log_file = tmp_->file("log");
  // The script gets port 0 and reports the one it really has through the port file, so no fixed
  // number is needed here.
  std::vector<std::string> argv{"python3", std::string(source_dir()) + "/tests/support/" + script,
                                "--port", "0", "--port-file", port_file};
  if (!config_json.empty()) {
    write_file(tmp_->file("config.json"), config_json);
    argv.push_back("--config");
    argv.push_back(tmp_->file("config.json"));
  }
  // The script writes its port file whole (renamed into place) once bound.
  const auto bound = [&] {
    const std::string p = read_file(port_file);
    // While the file is empty, port stays 0 and the answer is "not yet".
    if (!p.empty()) port = std::atoi(p.c_str());
    return port > 0;
  };
  try {
    pid = start_background(argv, log_file, 20000, bound, "fake provider");
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the folder is freed here.
    delete tmp_;
    tmp_ = nullptr;
    throw;
  }
}

FakeProvider::~FakeProvider() {
  // The child goes first, since its files are in the folder deleted next.
  stop();
  delete tmp_;
}

void FakeProvider::stop() { stop_background(pid); }

std::string FakeProvider::base_url() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1"; }

void FakeProvider::configure(const std::string& json, bool replace) {
  HttpResponse r = http(port, "POST", replace ? "/_replace_config" : "/_config", json,
                        {{"Content-Type", "application/json"}}, 10000);
  if (r.status != 200) throw std::runtime_error("fake provider refused the configuration: " + r.body);
}

std::string FakeProvider::requests_json() { return http(port, "GET", "/_requests", "", {}, 10000).body; }

int FakeProvider::hits(const std::string& path_suffix) {
  std::string q;
  // Other characters are percent-encoded, so that "&" (0x26) becomes "%26" and does not end the
  // query value. The unsigned type matters: a negative char would break isalnum and the index c >>
  // 4.
  for (unsigned char c : path_suffix) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      q += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      q += '%';
      q += hex[c >> 4];
      q += hex[c & 15];
    }
  }
  return std::atoi(http(port, "GET", "/_hits?path=" + q, "", {}, 10000).body.c_str());
}

std::string FakeOpenCode::url() const { return "http://127.0.0.1:" + std::to_string(port); }

int FakeOpenCode::open_streams() { return std::atoi(http(port, "GET", "/_streams", "", {}, 10000).body.c_str()); }

void FakeProvider::reset() { http(port, "POST", "/_reset", "", {}, 10000); }

}  // namespace zt
