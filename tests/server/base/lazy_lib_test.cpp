// Libraries opened on first use: a tool run of the real binary loads none of
// the server's network, crypto or pattern libraries, the server loads all of
// them at start, a missing library or function is named in a sentence, and
// the libcurl forwarding refuses a value of the wrong kind.
#include "server/base/base.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

// The libraries a tool run must not load (directly or through another).
const char* const k_server_only[] = {"libcurl", "libcrypto", "libssl", "libpcre2", "libz.so",
                                     "libqrcodegen", "libnghttp2", "libgnutls"};

// File names of every object the dynamic loader maps for one run, from its
// own trace (LD_DEBUG=files), which also covers dlopen.
std::set<std::string> loaded_by(const zt::CmdResult& r) {
  std::set<std::string> names;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("file=");
    if (at == std::string::npos) continue;
    const size_t end = line.find_first_of(" [;", at + 5);
    std::string path = line.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
    names.insert(path.substr(path.rfind('/') + 1));
  }
  return names;
}

TEST(LazyLibraries, AToolRunLoadsNoneOfTheServerLibraries) {
  zt::TempDir dir;
  struct Run {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Run> runs = {
      {"list", {"--list"}},
      {"help", {"pipeline/deals", "--help"}},
      {"work", {"pipeline/deals", "init", "--name", "Mo Diaz", "--company", "Studio", "--email", "mo@studio.io",
                "--address", "1 Main St"}},
      {"refusal", {"forecaster/forecast", "--no-such-option"}},
  };
  for (const Run& run : runs) {
    zt::CmdOptions opt;
    opt.cwd = dir.path;
    opt.env = {{"LD_DEBUG", "files"}};
    const zt::CmdResult r = zt::run_tool(run.args, opt);
    const std::set<std::string> names = loaded_by(r);
    // The trace worked: the C library is in it.
    ASSERT_TRUE(names.count("libc.so.6")) << run.name << "\n" << r.err;
    for (const std::string& name : names)
      for (const char* banned : k_server_only)
        EXPECT_EQ(name.find(banned), std::string::npos) << run.name << " loaded " << name;
  }
  EXPECT_TRUE(zt::file_exists(dir.file("closer/pipeline.json")));
}

TEST(LazyLibraries, TheServerLoadsThemAllAtStart) {
  zt::Server srv;
  const std::string maps = zt::read_file("/proc/" + std::to_string(srv.pid) + "/maps");
  for (const char* soname : {"libcurl.so.4", "libcrypto.so.3", "libpcre2-8.so.0"})
    EXPECT_NE(maps.find(soname), std::string::npos) << soname;
}

TEST(LazyLibraries, AMissingLibraryOrFunctionIsNamed) {
  LazyLib absent("libzolva-absent.so.9");
  void (*fn)() = nullptr;
  bool bound = false;
  EXPECT_FALSE(absent.load([&](LazyLib& lib) {
    bound = true;
    lib.sym("f", fn);
  }));
  EXPECT_FALSE(bound);
  EXPECT_EQ(absent.error().rfind("Could not load libzolva-absent.so.9 (", 0), 0u) << absent.error();
  // Asked again, it answers the same without trying again.
  EXPECT_FALSE(absent.load([&](LazyLib&) { bound = true; }));
  EXPECT_FALSE(bound);

  LazyLib libc("libc.so.6");
  size_t (*length)(const char*) = nullptr;
  EXPECT_FALSE(libc.load([&](LazyLib& lib) {
    lib.sym("strlen", length);
    lib.sym("zolva_no_such_function", fn);
  }));
  EXPECT_EQ(libc.error(), "Could not load libc.so.6: it has no function zolva_no_such_function.");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
}

TEST(LazyLibraries, LibcurlForwardingRefusesValuesOfTheWrongKind) {
  using namespace zcurl;
  ASSERT_EQ(curl_load_error(), "");
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_TIMEOUT, 5L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{3}), CURLE_OK);
  // A number where a text belongs, a text where a number belongs.
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, 1L), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_TIMEOUT, "5"), CURLE_BAD_FUNCTION_ARGUMENT);
  long code = -1;
  const char* text = nullptr;
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &text), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &code), CURLE_BAD_FUNCTION_ARGUMENT);
  curl_easy_cleanup(h);
  EXPECT_STREQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
}

TEST(LazyLibraries, LibcurlUrlPartsComeThroughTheForwarding) {
  using namespace zcurl;
  auto part = [](CURLU* u, CURLUPart what, unsigned int flags) {
    char* text = nullptr;
    std::string out = curl_url_get(u, what, &text, flags) == CURLUE_OK && text ? text : "(none)";
    curl_free(text);
    return out;
  };
  CURLU* u = curl_url();
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(curl_url_set(u, CURLUPART_URL, "HTTPS://Example.COM/a?b", 0), CURLUE_OK);
  EXPECT_EQ(part(u, CURLUPART_SCHEME, 0), "https");
  EXPECT_EQ(part(u, CURLUPART_HOST, 0), "Example.COM");
  EXPECT_EQ(part(u, CURLUPART_PORT, 0), "(none)");
  EXPECT_EQ(part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT), "443");
  EXPECT_NE(curl_url_set(u, CURLUPART_URL, "http://[::1", 0), CURLUE_OK);
  curl_url_cleanup(u);
  char* text = nullptr;
  EXPECT_EQ(curl_url_get(nullptr, CURLUPART_HOST, &text, 0), CURLUE_BAD_HANDLE);
  EXPECT_EQ(curl_url_set(nullptr, CURLUPART_URL, "http://a/", 0), CURLUE_BAD_HANDLE);
}

}  // namespace
