// The phone remote through the real server: the computer's settings routes on
// the main port, pairing and the phone gate on the phone listener. The phone
// listener binds every interface by design; the tests only ever connect to
// 127.0.0.1, which the listener accepts as a local peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "server/base/base.h"
#include "support/harness.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// These three texts are compared word for word with the server's answers. kNoCode covers more than
// one state: the tests expect it for a used code, a cancelled code and a sender that has spent its
// tries.
const char kNotPaired[] = "This phone is not paired with this computer, or it was removed. Pair it again.";
const char kWrongCode[] = "Wrong code. Check the 8 digits shown on the computer.";
const char kNoCode[] = "No pairing code is active. On the computer, open Settings > Phone and make a new code.";

// Uses ADD_FAILURE because gtest's fatal assertions need a function that returns void. A body that
// is not JSON therefore fails the test but does not stop it, and the caller goes on with a default
// Json.
Json body_of(const zt::HttpResponse& r) {
  try {
    return parse_json(r.body);
  } catch (const std::exception&) {
    ADD_FAILURE() << "not JSON: " << r.status << " " << r.body;
    return Json();
  }
}

std::string error_of(const zt::HttpResponse& r) { return get_string(body_of(r), "error", "<none>"); }

// Polls every 50 ms until the condition holds or the time is up. The condition may have side
// effects that the caller reads afterwards, as the port-in-use test does with its captured state.
bool wait_for(const std::function<bool()>& ok, int timeout_ms = 8000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline, so a condition that became true during the final sleep still
  // counts and even a timeout of 0 checks once.
  return ok();
}

// Upper case digits are refused on purpose of the set: only lower case hex of exactly n characters
// passes. The tests use it with 64 for tokens and 12 for device ids.
bool is_hex(const std::string& s, size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A server with its phone port chosen for the test, plus phone-side helpers.
struct PhoneRig {
  // The port given at construction. It does not follow a later port change through enable(), so
  // after such a change a test must connect to the new port itself instead of using phone().
  int phone_port;
  zt::Server srv;

  // The default argument is evaluated on every call, so each rig built without a port asks for a
  // free one of its own. Tests that restart a server pass the port and data directory explicitly
  // to keep both.
  explicit PhoneRig(int pport = zt::free_port(), Headers env = {}, std::string data_dir = "")
      : phone_port(pport), srv(options(pport, std::move(env), std::move(data_dir))) {}

  // Static because it runs in the constructor's initializer list, before srv exists. The caller's
  // environment entries come first, then the phone port and the pairing address that the link
  // check in PairThenUseThenRemove expects.
  static zt::ServerOptions options(int pport, Headers env, std::string data_dir) {
    zt::ServerOptions o;
    o.env = std::move(env);
    o.env.push_back({"ZOLVA_PHONE_PORT", std::to_string(pport)});
    o.env.push_back({"ZOLVA_PHONE_PAIR_URL", "https://pair.example.test/p"});
    o.data_dir = std::move(data_dir);
    return o;
  }

  Json state() { return body_of(srv.get("/api/phone")); }

  // Sends any body to the enable route, so "{}" switches phone access off through this same
  // helper. A status of 200 means the setting was accepted, not that the listener runs: with the
  // port held by another program it is still 200.
  Json enable(const std::string& body = "{\"enabled\":true}") {
    auto r = srv.post("/api/phone/enable", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return body_of(r);
  }

  // Goes through the main port, as the computer's own page would. Phone access must be on,
  // otherwise the route answers 409, the expectation fails and the code comes back empty.
  std::string new_code() {
    auto r = srv.post("/api/phone/pairing", "{}");
    EXPECT_EQ(r.status, 200) << r.body;
    Json b = body_of(r);
    return get_string(b.get("pairing"), "code", "");
  }

  // Sends to the phone listener, with no token unless the caller adds one. A zt::FromAddress alive
  // on the calling thread decides which sender the server sees.
  zt::HttpResponse phone(const std::string& method, const std::string& path, const std::string& body = "",
                         const Headers& headers = {}) {
    return zt::http(phone_port, method, path, body, headers);
  }

  zt::HttpResponse pair(const std::string& code, const std::string& name = "Pixel") {
    // Built as Json rather than by joining strings, so that codes with line breaks and names with
    // control characters are escaped and arrive intact. The content type is required: without it
    // the route answers 415 before looking at the code.
    Json b;
    b["code"] = code;
    b["name"] = name;
    return phone("POST", "/api/phone/pair", dump_json(b), {{"Content-Type", "application/json"}});
  }

  // Pairs one phone with a fresh code and returns its token.
  std::string pair_new(const std::string& name = "Pixel") {
    auto r = pair(new_code(), name);
    EXPECT_EQ(r.status, 200) << r.body;
    return get_string(body_of(r), "token", "");
  }

  // One of two ways to present a token; the gate also takes an "authorization: Bearer" header,
  // which PairThenUseThenRemove checks separately.
  static Headers token(const std::string& t) { return {{"x-zolva-token", t}}; }
};

// Only opens and closes a connection, with no request, so it tells whether something listens on
// the port and nothing about how it answers.
bool accepts(int port) {
  int fd = zt::connect_loopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST(PhoneRoutes, SettingsRefusalsAndDefaults) {
  PhoneRig rig;
  Json s = rig.state();
  EXPECT_EQ(s.get("enabled")->as_bool(), false);
  EXPECT_EQ(s.get("listening")->as_bool(), false);
  EXPECT_EQ(s.get("available")->as_bool(), true);
  EXPECT_EQ(s.get("port")->as_number(), rig.phone_port);

  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* error;
  };
  // All of these run while phone access is off, which is why a plain pairing request gets 409.
  // Ports are tried on both sides of the range: 80 is below 1024, 65536 is one past the top, and
  // 1e300 is a valid JSON number that no int can hold, so it must be refused as a number before
  // any conversion.
  const Case cases[] = {
      {"GET", "/api/phone/pairing", "", 405, "Use POST."},
      {"DELETE", "/api/phone", "", 405, "Use POST."},
      {"POST", "/api/phone", "{}", 404, "Unknown phone request."},
      {"POST", "/api/phone/nothing", "{}", 404, "Unknown phone request."},
      {"POST", "/api/phone/pairing", "{}", 409, "Turn on \"Let my phone connect\" first."},
      {"POST", "/api/phone/enable", "{\"enabled\":true,\"port\":80}", 400, "Choose a port between 1024 and 65535."},
      {"POST", "/api/phone/enable", "{\"enabled\":true,\"port\":65536}", 400,
       "Choose a port between 1024 and 65535."},
      {"POST", "/api/phone/enable", "{\"enabled\":true,\"port\":1e300}", 400,
       "Choose a port between 1024 and 65535."},
      {"POST", "/api/phone/enable", "{\"enabled\":", 400, "Invalid JSON: Unexpected end of input"},
  };
  for (const Case& c : cases) {
    auto r = rig.srv.request(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
    EXPECT_EQ(error_of(r), c.error) << c.method << " " << c.path;
  }
  // The refused port changed nothing, and no file was written.
  s = rig.state();
  // Three of the refused requests carried "enabled":true along with a bad port, so this also shows
  // that a request is applied as a whole or not at all.
  EXPECT_EQ(s.get("enabled")->as_bool(), false);
  EXPECT_EQ(s.get("port")->as_number(), rig.phone_port);
  EXPECT_FALSE(zt::file_exists(rig.srv.data_dir + "/.zolva_phone.json"));
}

TEST(PhoneRoutes, FeatureOffHidesEverything) {
  zt::TempDir data;
  int pport = zt::free_port();
  // The stored settings ask for a running listener. With an empty data directory the test would
  // pass even if the switch were ignored, because phone access starts off by default.
  zt::write_file(data.file(".zolva_phone.json"), "{\"devices\":[],\"enabled\":true,\"port\":" +
                                                     std::to_string(pport) + "}\n");
  for (const Headers& env : {Headers{{"ZOLVA_PHONE", "off"}}, Headers{{"ZOLVA_ANDROID", "1"}}}) {
    PhoneRig rig(pport, env, data.path);
    for (const char* path : {"/api/phone", "/api/phone/enable"}) {
      // The path is turned into a std::string because == on two const char pointers would compare
      // addresses, not text.
      auto r = rig.srv.request(std::string(path) == "/api/phone" ? "GET" : "POST", path, "{\"enabled\":true}");
      EXPECT_EQ(r.status, 404) << path;
      EXPECT_EQ(error_of(r), "Phone access is not available in this copy.");
    }
    // Absence cannot be polled for. The pause gives a listener that should not exist time to come
    // up, since the listener may start a little after the main port answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(accepts(pport)) << "no phone listener may start";
  }
}

TEST(PhoneRoutes, PairThenUseThenRemove) {
  PhoneRig rig;
  Json s = rig.enable();
  EXPECT_EQ(s.get("enabled")->as_bool(), true);
  EXPECT_EQ(s.get("listening")->as_bool(), true) << dump_json(s);
  EXPECT_EQ(s.get("error"), nullptr);
  EXPECT_NE(rig.srv.log().find("Phone access: listening on port " + std::to_string(rig.phone_port) +
                               " (private networks only, paired phones only)"),
            std::string::npos);

  auto r = rig.srv.post("/api/phone/pairing", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  Json st = body_of(r);
  // Points into st, so st has to stay alive and unchanged while p is in use.
  const Json* p = st.get("pairing");
  ASSERT_NE(p, nullptr) << r.body;
  const std::string code = get_string(p, "code", "");
  ASSERT_EQ(code.size(), 8u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
  // A fresh code starts at 600; the lower bound leaves 2 for the time the request itself takes.
  EXPECT_GE(p->get("expires_in")->as_number(), 598);
  EXPECT_LE(p->get("expires_in")->as_number(), 600);
  const std::string link = get_string(p, "link", "");
  // rfind with position 0 can only match at the start, so a result of 0 means "begins with". The
  // code travels behind the "#", the part of an address that browsers do not send to the web
  // server.
  EXPECT_EQ(link.rfind("https://pair.example.test/p#c=" + code + "&n=", 0), 0u) << link;
  // The app link carries the same parameters as the web link: everything after "#" is moved behind
  // "?", so "#c=12345678&n=..." becomes "pair?c=12345678&n=...".
  EXPECT_EQ(get_string(p, "app_link", ""), "zadavuv://pair?" + link.substr(link.find('#') + 1));
  EXPECT_EQ(get_string(p->get("qr"), "svg", "").rfind("<svg xmlns=", 0), 0u);
  EXPECT_FALSE(json_strings(json_get(p->get("qr"), "rows")).empty());

  // The phone side: the settings of the computer are not reachable, pairing is.
  auto wrong = rig.pair(code == "00000000" ? "00000001" : "00000000");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(error_of(wrong), kWrongCode);
  auto get_pair = rig.phone("GET", "/api/phone/pair");
  EXPECT_EQ(get_pair.status, 405);
  EXPECT_EQ(error_of(get_pair), "Use POST.");
  auto bad_json = rig.phone("POST", "/api/phone/pair", "{", {{"Content-Type", "application/json"}});
  EXPECT_EQ(bad_json.status, 400);

  // The code arrives with spaces and a line break around it and must still match. The name loses
  // its control character and outer spaces and is stored as "Pixel 8". The space after \x01
  // matters: a hex escape swallows all hex digits that follow, so "\x018" would be another
  // character.
  auto ok = rig.pair("  " + code + "\n", " Pixel\x01 8 ");
  ASSERT_EQ(ok.status, 200) << ok.body;
  Json pj = body_of(ok);
  const std::string token = get_string(pj, "token", "");
  EXPECT_TRUE(is_hex(token, 64)) << token;
  const std::string device_id = get_string(pj, "device_id", "");
  EXPECT_TRUE(is_hex(device_id, 12)) << device_id;
  EXPECT_FALSE(get_string(pj, "computer", "").empty());
  EXPECT_EQ(error_of(rig.pair(code)), kNoCode);  // used once only

  // Stored as its hash only.
  const std::string file = zt::read_file(rig.srv.data_dir + "/.zolva_phone.json");
  EXPECT_NE(file.find(sha256_hex(token)), std::string::npos) << file;
  EXPECT_EQ(file.find(token), std::string::npos);
  s = rig.state();
  ASSERT_EQ(s.get("devices")->as_array().size(), 1u);
  const Json& dev = s.get("devices")->as_array()[0];
  EXPECT_EQ(get_string(dev, "id", ""), device_id);
  EXPECT_EQ(get_string(dev, "name", ""), "Pixel 8");
  // The settings page gets id and name, but not even the hash of the token.
  EXPECT_EQ(dev.get("hash"), nullptr);
  EXPECT_EQ(s.get("pairing"), nullptr);

  // The gate with and without the token.
  struct Case {
    const char* method;
    const char* path;
    bool with_token;
    int status;
    const char* error;  // nullptr: not an error answer of the gate
  };
  // The two sign-in rows show the order of the checks: setup is refused with 403 even without a
  // token, so that rule comes before the 401 for unpaired phones. The other 403 rows carry a valid
  // token, since being paired does not open the computer's own settings.
  const Case cases[] = {
      {"GET", "/api/status", false, 401, kNotPaired},
      {"GET", "/api/status", true, 200, nullptr},
      {"POST", "/api/phone/enable", true, 403, "This works only on the computer itself."},
      {"GET", "/api/phone", true, 403, "This works only on the computer itself."},
      {"POST", "/api/update/download", true, 403, "This works only on the computer itself."},
      {"POST", "/api/check/code", true, 403, "This works only on the computer itself."},
      {"POST", "/api/auth/login", true, 403, "Pair this phone from the computer instead (Settings > Phone)."},
      {"POST", "/api/auth/setup", false, 403, "Pair this phone from the computer instead (Settings > Phone)."},
  };
  for (const Case& c : cases) {
    auto res = rig.phone(c.method, c.path, "{}", c.with_token ? PhoneRig::token(token) : Headers{});
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << " " << res.body;
    if (c.error) {
      EXPECT_EQ(error_of(res), c.error) << c.path;
    }
  }
  // Besides the message, the refusal carries two flags, auth and pairing, which a client can act
  // on without comparing text.
  Json denied = body_of(rig.phone("GET", "/api/status"));
  EXPECT_EQ(denied.get("auth")->as_bool(), true);
  EXPECT_EQ(denied.get("pairing")->as_bool(), true);
  auto bearer = rig.phone("GET", "/api/status", "", {{"authorization", "Bearer " + token}});
  EXPECT_EQ(bearer.status, 200);
  // The phone listener never takes the computer's own ways in.
  auto forged = rig.phone("GET", "/api/status", "", {{"x-zolva-token", std::string(64, 'a')}});
  EXPECT_EQ(forged.status, 401);

  // This route answers with and without a token. The ok field tells the two cases apart: true for
  // the paired phone, false for the anonymous request below.
  Json state_in = body_of(rig.phone("GET", "/api/auth/state", "", PhoneRig::token(token)));
  EXPECT_EQ(state_in.get("ok")->as_bool(), true);
  EXPECT_EQ(state_in.get("pairing")->as_bool(), true);
  EXPECT_EQ(state_in.get("enabled")->as_bool(), true);
  EXPECT_EQ(state_in.get("setup")->as_bool(), false);
  EXPECT_FALSE(get_string(state_in, "computer", "").empty());
  Json state_out = body_of(rig.phone("GET", "/api/auth/state"));
  EXPECT_EQ(state_out.get("ok")->as_bool(), false);

  // Outside "/api/" a phone may only reach previews.
  auto page = rig.phone("GET", "/", "", PhoneRig::token(token));
  EXPECT_EQ(page.status, 404);
  EXPECT_EQ(page.body, "This address is for the Z.O.L.V.A AI Android app.");

  // Removed on the computer: refused at once.
  auto rm = rig.srv.post("/api/phone/devices/remove", "{\"id\":\"" + device_id + "\"}");
  EXPECT_EQ(rm.status, 200);
  EXPECT_TRUE(body_of(rm).get("devices")->as_array().empty());
  EXPECT_EQ(rig.phone("GET", "/api/status", "", PhoneRig::token(token)).status, 401);
  EXPECT_EQ(zt::read_file(rig.srv.data_dir + "/.zolva_phone.json").find(sha256_hex(token)), std::string::npos);

  // Secrets never reach the log; the pairing does.
  const std::string log = rig.srv.log();
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(code), std::string::npos);
  EXPECT_NE(log.find("Phone access: paired \"Pixel 8\""), std::string::npos) << log;
}

TEST(PhoneRoutes, PhoneSignOutUnpairsIt) {
  PhoneRig rig;
  rig.enable();
  // Two phones are needed: with one, a sign-out that removed every phone would look the same as
  // one that removes only the sender.
  const std::string keep = rig.pair_new("Keep");
  const std::string leave = rig.pair_new("Leave");
  auto out = rig.phone("POST", "/api/auth/logout", "", PhoneRig::token(leave));
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(body_of(out).get("ok")->as_bool(), true);
  EXPECT_EQ(rig.phone("GET", "/api/status", "", PhoneRig::token(leave)).status, 401);
  EXPECT_EQ(rig.phone("GET", "/api/status", "", PhoneRig::token(keep)).status, 200);
  // Without a token there is nobody to unpair, yet the answer is still ok. The device count below
  // confirms that this call removed no phone.
  auto anon = rig.phone("GET", "/api/auth/logout");
  EXPECT_EQ(anon.status, 200);
  EXPECT_EQ(body_of(anon).get("ok")->as_bool(), true);
  Json s = rig.state();
  ASSERT_EQ(s.get("devices")->as_array().size(), 1u);
  EXPECT_EQ(get_string(s.get("devices")->as_array()[0], "name", ""), "Keep");
}

TEST(PhoneRoutes, LastSeenReachesTheFileAtMostEveryTenMinutes) {
  PhoneRig rig;
  rig.enable();
  const std::string token = rig.pair_new();
  const std::string path = rig.srv.data_dir + "/.zolva_phone.json";
  // Reads the file from disk on each call, so it sees what was written and not what the server
  // holds in memory.
  auto file_last_seen = [&] {
    Json f = parse_json(zt::read_file(path));
    return f.get("devices")->as_array().at(0).get("last_seen")->as_number();
  };
  const double paired_at = file_last_seen();
  // Keeps the two timestamps apart; the strict comparison below would fail if pairing and first
  // use fell on the same clock value.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(rig.phone("GET", "/api/status", "", PhoneRig::token(token)).status, 200);
  const double first_use = file_last_seen();
  EXPECT_GT(first_use, paired_at) << "the first use since start is written";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(rig.phone("GET", "/api/status", "", PhoneRig::token(token)).status, 200);
  EXPECT_EQ(file_last_seen(), first_use) << "later uses wait for the next write";
  // The settings route reports the time held in memory, which moves with every use shown here,
  // while the file keeps the older one. That gap is what holding back the writes means.
  Json s = rig.state();
  EXPECT_GT(s.get("devices")->as_array().at(0).get("last_seen")->as_number(), first_use);
}

TEST(PhoneRoutes, WrongCodesCountPerSender) {
  PhoneRig rig;
  rig.enable();
  const std::string code = rig.new_code();
  const std::string wrong = code == "11111111" ? "22222222" : "11111111";
  // Concurrent guesses, each from the sender this thread stands for.
  auto wrong_many = [&](const char* from, int n) {
    std::vector<std::thread> ts;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates. That is why no lock is needed, and the results are checked only after every
    // thread is joined.
    std::vector<int> statuses(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      ts.emplace_back([&, i] {
        zt::FromAddress sender(from);
        statuses[static_cast<size_t>(i)] = rig.pair(wrong).status;
      });
    for (auto& t : ts) t.join();
    for (int st : statuses) EXPECT_EQ(st, 401);
  };

  // Five wrong codes from one sender use up its tries on this code; the code
  // stays good for everyone else.
  wrong_many("127.0.0.2", 5);
  {
    zt::FromAddress guesser("127.0.0.2");
    // Even the right code gets the "no code" answer here, the same text as when none exists. This
    // try does not count as a wrong one: the tally below still reaches ten only with the later
    // guesses.
    EXPECT_EQ(error_of(rig.pair(code)), kNoCode);
  }
  ASSERT_NE(rig.state().get("pairing"), nullptr);
  const zt::HttpResponse owner = rig.pair(code, "Owner");
  EXPECT_EQ(owner.status, 200) << owner.body;

  // Ten wrong codes within ten minutes block that sender across codes, and
  // only that sender: the owner's right code still pairs.
  const std::string code2 = rig.new_code();
  const std::string wrong2 = code2 == "11111111" ? "22222222" : "11111111";
  {
    std::vector<std::thread> ts;
    // Five wrong codes before and four here make nine for this sender. All four are joined before
    // the next guess, so that the tenth is a single known request and not whichever thread came
    // last.
    for (int i = 0; i < 4; ++i)
      ts.emplace_back([&] {
        zt::FromAddress guesser("127.0.0.2");
        EXPECT_EQ(rig.pair(wrong2).status, 401);
      });
    for (auto& t : ts) t.join();
  }
  {
    zt::FromAddress guesser("127.0.0.2");
    EXPECT_EQ(rig.pair(wrong2).status, 401);  // the tenth
    // The right code is refused too. This sender has now also spent five tries on code2, but the
    // ten-minute block answers first, with 429 instead of the "no code" message.
    auto blocked = rig.pair(code2);
    EXPECT_EQ(blocked.status, 429);
    EXPECT_EQ(error_of(blocked), "Too many wrong codes. Wait 10 minutes, then make a new code on the computer.");
  }
  // Ten senders guessing at once, one wrong code each, block nobody.
  {
    std::vector<std::thread> ts;
    for (int i = 3; i < 13; ++i)
      ts.emplace_back([&, i] {
        zt::FromAddress sender("127.0.0." + std::to_string(i));
        EXPECT_EQ(rig.pair(wrong2).status, 401);
      });
    for (auto& t : ts) t.join();
  }
  // code2 has now seen 15 wrong guesses, 5 from one sender and 10 from the others, and still
  // pairs. A limit counted per code instead of per sender would fail here.
  EXPECT_EQ(rig.pair(code2, "Owner 2").status, 200);
  EXPECT_EQ(rig.state().get("devices")->as_array().size(), 2u);
}

TEST(PhoneRoutes, PairingTakesOnlyAJsonBody) {
  PhoneRig rig;
  rig.enable();
  const std::string code = rig.new_code();
  const std::string body = "{\"code\":\"" + code + "\",\"name\":\"Page\"}";
  // What a web page can send anywhere without asking first: a form or plain
  // text body, with no content type or a simple one. None of them counts as
  // a guess or pairs.
  for (const Headers& h : {Headers{}, Headers{{"Content-Type", "text/plain"}},
                           Headers{{"Content-Type", "application/x-www-form-urlencoded"}},
                           Headers{{"Content-Type", "multipart/form-data; boundary=x"}},
                           Headers{{"Content-Type", "text/plain; a=application/json"}}}) {
    // The body holds the correct code each time, so only the content type can stop it. The last
    // type has application/json inside a parameter, which a plain text search of the header would
    // accept.
    auto r = rig.phone("POST", "/api/phone/pair", body, h);
    EXPECT_EQ(r.status, 415) << (h.empty() ? "none" : h[0].second);
    EXPECT_EQ(error_of(r), "Send the pairing code as JSON (Content-Type: application/json).");
  }
  EXPECT_TRUE(rig.state().get("devices")->as_array().empty());
  // The type is matched without regard to case and with parameters allowed. That the same code
  // still pairs shows the refusals above did not spend it.
  auto ok = rig.phone("POST", "/api/phone/pair", body, {{"Content-Type", "Application/JSON; charset=utf-8"}});
  EXPECT_EQ(ok.status, 200) << ok.body;
}

TEST(PhoneRoutes, ThePhoneListenerAnswersOnlyLocalHostNames) {
  PhoneRig rig;
  rig.enable();
  const std::string code = rig.new_code();
  // A page on a name it made resolve to this computer.
  const std::string body = "{\"code\":\"" + code + "\"}";
  for (const char* path : {"/api/phone/pair", "/api/auth/state", "/preview/x/"}) {
    // Written by hand because the Host header must name a foreign host while the connection goes
    // to loopback. The three paths are a pairing, an API and a preview address, so the host check
    // has to apply ahead of the routes.
    const std::string raw = zt::http_raw(rig.phone_port, std::string("POST ") + path +
                                                             " HTTP/1.1\r\nHost: pair.example.test:" +
                                                             std::to_string(rig.phone_port) +
                                                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                                                             std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "HTTP/1.1 421 Misdirected Request") << path;
  }
  EXPECT_TRUE(rig.state().get("devices")->as_array().empty());
  EXPECT_NE(rig.state().get("pairing"), nullptr) << "the code was not spent";
  EXPECT_EQ(rig.pair(code).status, 200);
}

TEST(PhoneRoutes, AtMostTenPhones) {
  PhoneRig rig;
  rig.enable();
  // P0 to P9 make ten phones. Each pairing uses a new code, and the assertion stops at the first
  // failure, since the limit below means nothing with fewer phones.
  for (char c = '0'; c <= '9'; ++c) ASSERT_TRUE(is_hex(rig.pair_new(std::string("P") + c), 64));
  const std::string code = rig.new_code();
  auto full = rig.pair(code);
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(error_of(full), "10 phones are already paired. Remove one on the computer first.");
  Json s = rig.state();
  ASSERT_NE(s.get("pairing"), nullptr) << "the code stays active";
  const std::string first = get_string(s.get("devices")->as_array()[0], "id", "");
  // Removing one phone frees one place, so the code refused a moment ago now works and the count
  // goes from 9 back to 10.
  rig.srv.post("/api/phone/devices/remove", "{\"id\":\"" + first + "\"}");
  EXPECT_EQ(rig.pair(code).status, 200);
  EXPECT_EQ(rig.state().get("devices")->as_array().size(), 10u);
}

TEST(PhoneRoutes, CancelSwitchOffAndBackOn) {
  PhoneRig rig;
  rig.enable();
  const std::string token = rig.pair_new();
  const std::string code = rig.new_code();
  auto c = rig.srv.post("/api/phone/pairing/cancel", "{}");
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(body_of(c).get("pairing"), nullptr);
  EXPECT_EQ(error_of(rig.pair(code)), kNoCode);

  // An empty body switches phone access off and keeps the port and phones.
  Json off = rig.enable("{}");
  EXPECT_EQ(off.get("enabled")->as_bool(), false);
  EXPECT_EQ(off.get("listening")->as_bool(), false);
  EXPECT_EQ(off.get("port")->as_number(), rig.phone_port);
  EXPECT_EQ(off.get("devices")->as_array().size(), 1u);
  // The answer to the switch already says "listening": false, but the socket may close slightly
  // later, so the port is polled instead of checked once.
  EXPECT_TRUE(wait_for([&] { return !accepts(rig.phone_port); })) << "the listener stops";

  // This body names no port, so the kept one must be used again. The phone's old token working
  // afterwards shows that switching off does not unpair anyone.
  Json on = rig.enable();
  EXPECT_EQ(on.get("listening")->as_bool(), true);
  EXPECT_EQ(rig.phone("GET", "/api/status", "", PhoneRig::token(token)).status, 200);
}

TEST(PhoneRoutes, SlowHeadsPastTheCapMakeRoomForAPhone) {
  PhoneRig rig;
  rig.enable();
  // More heads in progress than the listener's 256 connections: the oldest
  // are closed as newer ones arrive, and a phone still gets its answers.
  std::vector<int> slow;
  // Each connection sends a request line but never the blank line that ends a head, so the server
  // keeps waiting on it. With 300 opened against a cap of 256, at least 44 have to go.
  for (int i = 0; i < 300; ++i) {
    int fd = zt::connect_loopback(rig.phone_port, 5000);
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ(send(fd, "GET /api/auth/state HTTP/1.1\r\n", 31, MSG_NOSIGNAL), 31);
    slow.push_back(fd);
  }
  auto r = rig.phone("GET", "/api/auth/state");
  EXPECT_EQ(r.status, 200) << r.body;
  // Peeks without blocking or consuming data. A result of 0 is an orderly close; EAGAIN or
  // EWOULDBLOCK means open with nothing to read; other errors, such as a reset, count as closed.
  auto closed = [](int fd) {
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  };
  EXPECT_TRUE(wait_for([&] { return closed(slow.front()); })) << "the oldest head is evicted";
  // The newest connection must survive, which shows that eviction goes by age and does not clear
  // everything.
  EXPECT_FALSE(closed(slow.back()));
  for (int fd : slow) close(fd);
}

TEST(PhoneRoutes, PortChangeMovesTheListener) {
  PhoneRig rig;
  rig.enable();
  const int other = zt::free_port();
  Json s = rig.enable("{\"enabled\":true,\"port\":" + std::to_string(other) + "}");
  EXPECT_EQ(s.get("port")->as_number(), other);
  EXPECT_EQ(s.get("listening")->as_bool(), true) << dump_json(s);
  EXPECT_TRUE(wait_for([&] { return !accepts(rig.phone_port); })) << "the old listener stops";
  // Calls zt::http directly because rig.phone() still aims at the port the rig was built with.
  auto r = zt::http(other, "GET", "/api/auth/state");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(zt::read_file(rig.srv.data_dir + "/.zolva_phone.json").find("\"port\":" + std::to_string(other)),
            std::string::npos);
}

TEST(PhoneRoutes, PortInUseIsReported) {
  // Another program holds the port on the loopback address.
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one at bind, and getsockname below reads which.
  // Holding the port from the start leaves no gap in which another program could take it.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 4), 0);
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const int held = ntohs(a.sin_port);

  PhoneRig rig(held);
  rig.enable();
  Json s;
  // Enabling returns 200 even though the port is taken; the failure shows up in the state,
  // possibly later. The lambda stores each state in s, so the checks below use the one that ended
  // the wait.
  EXPECT_TRUE(wait_for([&] {
    s = rig.state();
    return s.get("error") != nullptr;
  }, 15000));
  EXPECT_EQ(get_string(s, "error", ""), "Port " + std::to_string(held) +
                                            " is in use (is another Z.O.L.V.A AI on this computer already "
                                            "letting phones connect?).");
  EXPECT_EQ(s.get("listening")->as_bool(), false);
  EXPECT_NE(rig.srv.log().find("Phone access: Port " + std::to_string(held) + " is in use"), std::string::npos);
  // Phone access is switched on here, yet no code is given out, because without a listener no
  // phone could use it.
  auto pairing = rig.srv.post("/api/phone/pairing", "{}");
  EXPECT_EQ(pairing.status, 409);
  close(holder);
}

TEST(PhoneRoutes, PairedPhoneSurvivesARestart) {
  // Declared outside the inner block so that the directory outlives both servers; the second one
  // finds the first one's settings there.
  zt::TempDir data;
  const int pport = zt::free_port();
  std::string token;
  {
    PhoneRig rig(pport, {}, data.path);
    rig.enable();
    token = rig.pair_new();
    // The first server must be gone before the second starts, as both use the same phone port and
    // the same settings file.
    rig.srv.stop();
  }
  PhoneRig again(pport, {}, data.path);
  // Started by the stored settings alone.
  ASSERT_TRUE(wait_for([&] { return again.state().get("listening")->as_bool(); }));
  // Only the token's hash was stored, so this works only if the new process loads that hash and
  // compares it with the hash of the token sent.
  EXPECT_EQ(again.phone("GET", "/api/status", "", PhoneRig::token(token)).status, 200);
}

}  // namespace
