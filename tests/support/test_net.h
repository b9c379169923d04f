// A private network for tests of tools that fetch public pages: the tool runs
// through the real binary inside its own network and mount namespace, where
// the given host names resolve to the documentation address 203.0.113.7 (on
// that namespace's loopback device) and a stand-in web server
// (support/fake_site.py) answers on ports 80 and 443. Its certificate comes
// from a test authority made at start-up, and that authority is the only one
// the namespace trusts: its bundle is mounted over the system's certificate
// folder there. Nothing outside the namespace changes, the fetch hook's guard
// against private addresses stays as it is (203.0.113.7 is a public address
// to it), and no packet can leave the namespace, which has no other device.
//
// A test may also name host names that only the namespace's own name server
// (support/fake_dns.py) knows, each with the addresses it gives in turn, so a
// name can move from 203.0.113.7 to this machine between two lookups. The
// name server records every query, and a listener on ports 80 and 443 of
// 127.0.0.1 records every connection, so a test sees whether a fetch got
// there.
//
// Needs root (unshare, nsenter, mount), setpriv, ip, openssl and python3.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace zt {

// True when this process can build the network; otherwise why not.
bool test_net_supported(std::string* why);

struct TestNet {
  static constexpr const char* ADDRESS = "203.0.113.7";

  // A name the name server answers, and the IPv4 addresses of its answers
  // in turn: one per query, the last one again for every later query.
  struct Name {
    std::string host;
    std::vector<std::string> addresses;
  };

  // hosts: the names that resolve to ADDRESS inside (through the hosts
  // file); site_json: the stand-in's site table (described at the top of
  // fake_site.py); names: the names of the name server. Throws when the
  // network or its servers cannot be started.
  TestNet(const std::vector<std::string>& hosts, const std::string& site_json, const std::vector<Name>& names = {});
  ~TestNet();
  TestNet(const TestNet&) = delete;
  TestNet& operator=(const TestNet&) = delete;

  // A path in the network's own folder, where a page named by "file" in the
  // site table is looked for.
  std::string file(const std::string& rel) const;
  // Replaces the site table; the server reads it again before its next answer.
  void set_site(const std::string& site_json);

  // The words that run a program inside the namespace, in the caller's
  // working folder: put before an argv (CmdOptions::prefix does this).
  std::vector<std::string> prefix() const;
  // `zolva-server tool <args...>` inside the namespace. ZOLVA_TOOL_OFFLINE and
  // ZOLVA_TOOL_PAGES are not passed on from the test's own environment (only
  // when the options or the case set them).
  CmdResult run_tool(const std::vector<std::string>& args, CmdOptions opt = {}) const;
  // run_cli_cases inside the namespace, with the same environment rule.
  void run_cases(const std::vector<CliCase>& cases, const std::string& workdir = "") const;

  // While one lives, the calling thread's sockets belong to the network (its
  // loopback device included), so a server started there with prefix() in
  // ServerOptions::prefix is reachable through the usual harness calls.
  // Other threads keep the test's own network.
  struct Inside {
    explicit Inside(const TestNet& net);
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

   private:
    int home_ = -1;
  };

  // Every request the sites received so far, as a JSON array of
  // {"method", "path", "headers" (lower-case names), "body", "json", "tls",
  // "time" (seconds since the epoch)}.
  std::string requests_json() const;
  void reset_requests();
  // Only with names: every address query the name server got, one line
  // each, its type and the name ("A shop.example"); and every connection to
  // 127.0.0.1 on port 80 or 443, one line each with the port ("443").
  std::string name_queries() const;
  std::string loopback_connections() const;

  pid_t pid = -1;  // the server, which holds the namespace

 private:
  void stop();
  TempDir* tmp_ = nullptr;
};

}  // namespace zt
