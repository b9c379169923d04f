#include "support/test_net.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace zt {

namespace {

// Run inside the new namespaces by unshare; $1 is the network's folder, $2
// the source tree. The binds are private to the mount namespace, and the
// certificate folder holds the test authority alone, so inside only the test
// server's certificate is trusted and outside nothing changed. With a name
// table, the name server runs beside the site server, in its process group,
// so it ends with it; and it is killed when the site server ends some other
// way (its parent-death signal, as the harness gives the site server for
// the end of the test program).
const char* const SETUP =
    "set -e\n"
    "ip link set lo up\n"
    "ip addr add 203.0.113.7/32 dev lo\n"
    "mount --bind \"$1/hosts\" /etc/hosts\n"
    "mount --bind \"$1/certs\" /etc/ssl/certs\n"
    "if [ -e \"$1/names.json\" ]; then\n"
    "  mount --bind \"$1/resolv.conf\" /etc/resolv.conf\n"
    "  setpriv --pdeathsig KILL python3 \"$2/tests/support/fake_dns.py\" --host 127.0.0.1 --names \"$1/names.json\" --log \"$1/queries.log\""
    " --connections \"$1/loopback.log\" --ready-file \"$1/dns-ready\" &\n"
    "fi\n"
    "exec python3 \"$2/tests/support/fake_site.py\" --host 203.0.113.7 --site \"$1/site/site.json\""
    " --log \"$1/requests.jsonl\" --ready-file \"$1/ready\" --cert \"$1/site.pem\" --key \"$1/site.key\"\n";

void must_run(const std::vector<std::string>& argv, const std::string& cwd) {
  CmdOptions opt;
  opt.cwd = cwd;
  opt.timeout_ms = 60000;
  CmdResult r = run(argv, opt);
  if (r.exit_code != 0) throw std::runtime_error("test network: " + argv[0] + " failed: " + r.err + r.out);
}

// A test authority and a certificate for every host name (and the address)
// signed by it; elliptic-curve keys, since they are made in milliseconds.
void make_certificates(const std::string& dir, const std::vector<std::string>& hosts) {
  const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca{"openssl", "req", "-x509"};
  ca.insert(ca.end(), ec.begin(), ec.end());
  ca.insert(ca.end(),
            {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Zolva test authority", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  must_run(ca, dir);
  std::vector<std::string> req{"openssl", "req"};
  req.insert(req.end(), ec.begin(), ec.end());
  req.insert(req.end(), {"-keyout", "site.key", "-out", "site.csr", "-subj", "/CN=" + hosts.front()});
  must_run(req, dir);
  std::string names = "IP:" + std::string(TestNet::ADDRESS);
  for (const std::string& h : hosts) names += ",DNS:" + h;
  write_file(dir + "/site.ext",
             "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
             "subjectAltName=" +
                 names + "\n");
  must_run({"openssl", "x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "site.pem", "-days", "2", "-extfile", "site.ext"},
           dir);
  write_file(dir + "/certs/ca-certificates.crt", read_file(dir + "/ca.pem"));
}

}  // namespace

bool test_net_supported(std::string* why) {
  if (geteuid() != 0) {
    if (why) *why = "the test network needs root (unshare and mount)";
    return false;
  }
  CmdResult r = run({"sh", "-c",
                     "for p in unshare nsenter setpriv mount ip openssl python3; do command -v $p >/dev/null || "
                     "echo $p; done"});
  if (!r.out.empty()) {
    if (why) *why = "the test network needs these programs: " + r.out;
    return false;
  }
  return true;
}

TestNet::TestNet(const std::vector<std::string>& hosts, const std::string& site_json,
                 const std::vector<Name>& names) {
  std::vector<std::string> certified = hosts;
  for (const Name& n : names) certified.push_back(n.host);
  if (certified.empty()) throw std::invalid_argument("test network: no host names");
  tmp_ = new TempDir();
  try {
    std::string table = "127.0.0.1 localhost\n::1 localhost\n";
    if (!hosts.empty()) table += ADDRESS;
    for (const std::string& h : hosts) table += " " + h;
    write_file(tmp_->file("hosts"), table + "\n");
    if (!names.empty()) {
      // The names are the test's own plain words, so they need no escapes.
      std::string json = "{";
      for (const Name& n : names) {
        json += (json.size() > 1 ? ", \"" : "\"") + n.host + "\": [";
        for (std::size_t i = 0; i < n.addresses.size(); ++i) json += (i ? ", \"" : "\"") + n.addresses[i] + "\"";
        json += "]";
      }
      write_file(tmp_->file("names.json"), json + "}\n");
      write_file(tmp_->file("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n");
    }
    set_site(site_json);
    make_certificates(tmp_->path, certified);
  } catch (...) {
    delete tmp_;
    tmp_ = nullptr;
    throw;
  }
  const std::string log_file = tmp_->file("server.log");
  std::vector<std::string> argv{"unshare", "--net", "--mount", "--propagation", "private",   "--", "sh",
                                "-c",      SETUP,   "sh",      tmp_->path,      source_dir()};
  auto ready = [&] {
    return file_exists(tmp_->file("ready")) && (names.empty() || file_exists(tmp_->file("dns-ready")));
  };
  try {
    pid = start_background(argv, log_file, 60000, ready, "test network");
  } catch (...) {
    delete tmp_;
    tmp_ = nullptr;
    throw;
  }
}

TestNet::~TestNet() {
  stop();
  delete tmp_;
}

void TestNet::stop() { stop_background(pid); }

std::string TestNet::file(const std::string& rel) const { return tmp_->file("site/" + rel); }

void TestNet::set_site(const std::string& site_json) {
  // Whole or not at all: the server may read the table at any moment.
  const std::string path = file("site.json");
  write_file(path + ".tmp", site_json);
  if (::rename((path + ".tmp").c_str(), path.c_str()) != 0) throw std::runtime_error("test network: rename failed");
}

std::vector<std::string> TestNet::prefix() const {
  // --wd=. keeps the working folder of the caller (opened before entering).
  return {"nsenter", "--target", std::to_string(pid), "--net", "--mount", "--wd=."};
}

namespace {

// The fetch switches of the tools: a test's own environment must not turn a
// run in the network into a replay or an offline run.
const char* const FETCH_SWITCHES[] = {"ZOLVA_TOOL_OFFLINE", "ZOLVA_TOOL_PAGES"};

}  // namespace

CmdResult TestNet::run_tool(const std::vector<std::string>& args, CmdOptions opt) const {
  opt.prefix = prefix();
  opt.unset_env.insert(opt.unset_env.end(), std::begin(FETCH_SWITCHES), std::end(FETCH_SWITCHES));
  return zt::run_tool(args, opt);
}

void TestNet::run_cases(const std::vector<CliCase>& cases, const std::string& workdir) const {
  CmdOptions base;
  base.prefix = prefix();
  base.unset_env.assign(std::begin(FETCH_SWITCHES), std::end(FETCH_SWITCHES));
  run_cli_cases(cases, workdir, base);
}

TestNet::Inside::Inside(const TestNet& net) {
  home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const std::string there = "/proc/" + std::to_string(net.pid) + "/ns/net";
  int fd = ::open(there.c_str(), O_RDONLY | O_CLOEXEC);
  if (home_ < 0 || fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
    if (fd >= 0) ::close(fd);
    if (home_ >= 0) ::close(home_);
    throw std::runtime_error("test network: cannot enter its network");
  }
  ::close(fd);
}

TestNet::Inside::~Inside() {
  if (::setns(home_, CLONE_NEWNET) != 0) std::abort();  // a test must never go on in the wrong network
  ::close(home_);
}

std::string TestNet::requests_json() const {
  std::string lines = read_file(tmp_->file("requests.jsonl"));
  std::string out = "[";
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    if (end > start) {
      if (out.size() > 1) out += ",";
      out += lines.substr(start, end - start);
    }
    start = end + 1;
  }
  return out + "]";
}

std::string TestNet::loopback_connections() const { return read_file(tmp_->file("loopback.log")); }

std::string TestNet::name_queries() const { return read_file(tmp_->file("queries.log")); }

void TestNet::reset_requests() { ::unlink(tmp_->file("requests.jsonl").c_str()); }

}  // namespace zt
