// Password login, sessions and the gate over HTTP against the real server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/json_calls.h"
#include "server/base/base.h"
#include "support/harness.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const char kSignInFirst[] = R"({"auth":true,"error":"Sign in to Z.O.L.V.A AI first."})";

zt::ServerOptions password_mode(Headers env = {}) {
  zt::ServerOptions o;
  o.auth_off = false;
  o.env = std::move(env);
  return o;
}

using json_calls::pw_body;

std::string change_body(const std::string& current, const std::string& fresh) {
  Json o{JsonObject{}};
  o["password"] = current;
  o["new_password"] = fresh;
  return dump_json(o);
}

std::string error_of(const zt::HttpResponse& r) {
  try {
    return get_string(parse_json(r.body), "error");
  } catch (const std::exception&) {
    return "(not JSON: " + r.body + ")";
  }
}

std::string set_cookie(const zt::HttpResponse& r) {
  auto it = r.headers.find("set-cookie");
  return it == r.headers.end() ? "" : it->second;
}

// The token of a session answer, checked against its cookie.
std::string session_token(const zt::HttpResponse& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  std::string token = get_string(parse_json(r.body), "token");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(set_cookie(r).rfind("zolva_session=" + token + ";", 0), 0u) << set_cookie(r);
  return token;
}

Headers bearer(const std::string& token) { return {{"authorization", "Bearer " + token}}; }
Headers cookie(const std::string& token) { return {{"cookie", "zolva_session=" + token}}; }

std::string state(zt::Server& s, const Headers& h = {}) {
  return s.get("/api/auth/state", h).body;
}

std::string sessions_file(const zt::Server& s) { return zt::read_file(s.data_dir + "/.zolva_sessions"); }

}  // namespace

TEST(AuthRoutes, FirstStartSetupThenSessions) {
  zt::Server s(password_mode());
  EXPECT_EQ(state(s), R"({"enabled":true,"ok":false,"setup":true})");

  // Every gated route is refused while no password exists.
  auto refused = s.get("/api/status");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, kSignInFirst);

  auto login = s.post("/api/auth/login", pw_body("secret1"));
  EXPECT_EQ(login.status, 409);
  EXPECT_EQ(error_of(login), "No password yet: create one first.");

  struct Bad {
    std::string password;
  } bad[] = {{""}, {"12345"}, {std::string(201, 'x')}, {"ééééé"}};
  for (const auto& b : bad) {
    auto r = s.post("/api/auth/setup", pw_body(b.password));
    EXPECT_EQ(r.status, 400) << b.password.size();
    EXPECT_EQ(error_of(r), "Choose a password with at least 6 characters.");
  }

  // A request relayed by a proxy on this computer may come from anywhere.
  auto relayed = s.post("/api/auth/setup", pw_body("secret"), {{"x-forwarded-for", "192.168.1.20"}});
  EXPECT_EQ(relayed.status, 403);
  EXPECT_EQ(error_of(relayed).rfind("For safety, the first password can only be created", 0), 0u)
      << relayed.body;
  EXPECT_EQ(state(s), R"({"enabled":true,"ok":false,"setup":true})");

  auto setup = s.post("/api/auth/setup", pw_body("secret"));
  std::string token = session_token(setup);
  EXPECT_EQ(set_cookie(setup),
            "zolva_session=" + token + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
  EXPECT_EQ(setup.headers["cache-control"], "no-store");

  // The stored record: sorted members, a 32-character salt, 210000 rounds, the
  // PBKDF2 of the password, and private file modes.
  std::string stored = zt::read_file(s.data_dir + "/.zolva_auth.json");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.back(), '\n');
  Json rec = parse_json(stored);
  EXPECT_EQ(dump_json(rec) + "\n", stored);
  std::string salt = get_string(rec, "salt");
  EXPECT_EQ(salt.size(), 32u);
  EXPECT_EQ(rec.get("iter")->as_number(), 210000);
  EXPECT_EQ(get_string(rec, "hash"), pbkdf2_hex("secret", salt, 210000));
  EXPECT_EQ(stored.find("secret\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((s.data_dir + "/.zolva_auth.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((s.data_dir + "/.zolva_sessions").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Only the hash of the token is kept.
  std::string sessions = sessions_file(s);
  EXPECT_EQ(sessions.rfind(sha256_hex(token) + " ", 0), 0u) << sessions;
  EXPECT_EQ(sessions.find(token), std::string::npos);

  EXPECT_EQ(state(s, cookie(token)), R"({"enabled":true,"ok":true,"setup":false})");
  EXPECT_EQ(state(s), R"({"enabled":true,"ok":false,"setup":false})");

  auto again = s.post("/api/auth/setup", pw_body("another1"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(error_of(again), "A password is already set. Sign in instead.");

  EXPECT_EQ(s.get("/api/status", cookie(token)).status, 200);
  EXPECT_EQ(s.get("/api/status", bearer(token)).status, 200);
  EXPECT_EQ(s.get("/api/status", {{"x-zolva-token", token}}).status, 200);
  EXPECT_EQ(s.get("/api/status", {{"x-zolva-token", std::string(64, '0')}}).status, 401);
  // A bad token in one header does not spoil a good one in another.
  EXPECT_EQ(s.get("/api/status", {{"x-zolva-token", std::string(64, '0')},
                                  {"cookie", "a=b; zolva_session=" + token}})
                .status,
            200);

  // The log never shows a password or a token.
  std::string log = s.log();
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST(AuthRoutes, MethodBodyAndUnknownPaths) {
  zt::Server s(password_mode({{"ZOLVA_PASSWORD", "right-pass"}}));
  auto get = s.get("/api/auth/login");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(error_of(get), "Use POST.");
  auto empty = s.post("/api/auth/login", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(error_of(empty).rfind("Invalid JSON", 0), 0u) << empty.body;

  auto unknown = s.post("/api/auth/whatever", "{}");
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(error_of(unknown), "Sign in first.");
  for (const char* path : {"/api/auth/logout", "/api/auth/password"}) {
    auto r = s.post(path, "{}");
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(error_of(r), "Sign in first.") << path;
  }

  std::string token = session_token(s.post("/api/auth/login", pw_body("right-pass")));
  auto found = s.post("/api/auth/whatever", "{}", cookie(token));
  EXPECT_EQ(found.status, 404);
  EXPECT_EQ(error_of(found), "Not found.");
}

TEST(AuthRoutes, LoginLogoutAndCookieAttributes) {
  zt::Server s(password_mode({{"ZOLVA_PASSWORD", "right-pass"}}));
  auto wrong = s.post("/api/auth/login", pw_body("wrong-pass"));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(error_of(wrong), "Wrong password.");
  EXPECT_EQ(set_cookie(wrong), "");

  struct Case {
    const char* proto;  // nullptr = no header
    const char* tail;
  } cases[] = {
      {nullptr, "; HttpOnly; SameSite=Lax"},
      {"http", "; HttpOnly; SameSite=Lax"},
      {"HTTPS", "; HttpOnly; Secure; SameSite=None; Partitioned"},
  };
  std::vector<std::string> tokens;
  for (const auto& c : cases) {
    Headers h;
    if (c.proto) h.push_back({"x-forwarded-proto", c.proto});
    auto r = s.post("/api/auth/login", pw_body("right-pass"), h);
    std::string token = session_token(r);
    EXPECT_EQ(set_cookie(r), "zolva_session=" + token + "; Path=/; Max-Age=2592000" + c.tail);
    tokens.push_back(token);
  }

  // Signing out ends only the presented session and clears the cookie.
  auto out = s.post("/api/auth/logout", "{}", cookie(tokens[0]));
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, R"({"token":""})");
  EXPECT_EQ(set_cookie(out), "zolva_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  EXPECT_EQ(s.get("/api/status", cookie(tokens[0])).status, 401);
  EXPECT_EQ(s.get("/api/status", cookie(tokens[1])).status, 200);
  EXPECT_EQ(sessions_file(s).find(sha256_hex(tokens[0])), std::string::npos);
  EXPECT_NE(sessions_file(s).find(sha256_hex(tokens[1])), std::string::npos);
}

TEST(AuthRoutes, PasswordChangeEndsEveryOtherSession) {
  zt::Server s(password_mode({{"ZOLVA_PASSWORD", "first-pass"}}));
  std::string a = session_token(s.post("/api/auth/login", pw_body("first-pass")));
  std::string b = session_token(s.post("/api/auth/login", pw_body("first-pass")));

  auto wrong = s.post("/api/auth/password", change_body("nope-nope", "second-pass"), cookie(a));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(error_of(wrong), "The current password is wrong.");
  for (const std::string& fresh : {std::string("12345"), std::string(201, 'y')}) {
    auto r = s.post("/api/auth/password", change_body("first-pass", fresh), cookie(a));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "The new password needs at least 6 characters.");
  }
  EXPECT_EQ(s.get("/api/status", cookie(b)).status, 200);

  std::string c =
      session_token(s.post("/api/auth/password", change_body("first-pass", "second-pass"), cookie(a)));
  EXPECT_EQ(s.get("/api/status", cookie(a)).status, 401);
  EXPECT_EQ(s.get("/api/status", cookie(b)).status, 401);
  EXPECT_EQ(s.get("/api/status", cookie(c)).status, 200);
  // Only the session made by the change remains on disk.
  std::string sessions = sessions_file(s);
  EXPECT_EQ(sessions.rfind(sha256_hex(c) + " ", 0), 0u) << sessions;
  EXPECT_EQ(std::count(sessions.begin(), sessions.end(), '\n'), 1) << sessions;

  EXPECT_EQ(s.post("/api/auth/login", pw_body("first-pass")).status, 401);
  session_token(s.post("/api/auth/login", pw_body("second-pass")));
}

TEST(AuthRoutes, PasswordChangeLeavesNoOldSessionOnDiskWhenSessionsCannotBeSaved) {
  zt::TempDir data;
  std::string a;
  {
    zt::ServerOptions o = password_mode({{"ZOLVA_PASSWORD", "first-pass"}});
    o.data_dir = data.path;
    zt::Server s(o);
    a = session_token(s.post("/api/auth/login", pw_body("first-pass")));
    ASSERT_NE(sessions_file(s).find(sha256_hex(a)), std::string::npos);
    // A folder where the session file's temporary copy goes makes its save fail.
    ASSERT_EQ(mkdir(data.file(".zolva_sessions.tmp").c_str(), 0700), 0);
    std::string c = session_token(
        s.post("/api/auth/password", change_body("first-pass", "second-pass"), cookie(a)));
    EXPECT_EQ(s.get("/api/status", cookie(a)).status, 401);
    EXPECT_EQ(s.get("/api/status", cookie(c)).status, 200);
    EXPECT_FALSE(zt::file_exists(data.file(".zolva_sessions")));
  }
  // After a restart the old session stays ended and the new password holds.
  rmdir(data.file(".zolva_sessions.tmp").c_str());
  zt::ServerOptions o = password_mode();
  o.data_dir = data.path;
  zt::Server s(o);
  EXPECT_EQ(s.get("/api/status", cookie(a)).status, 401);
  session_token(s.post("/api/auth/login", pw_body("second-pass")));
}

namespace {

// Ten wrong guesses at once from one sender on this computer (127.0.0.0/8
// gives each its own address). Concurrent, so the ten pauses after wrong
// passwords overlap. The password checks themselves take turns, and on a busy
// machine ten of them can outlast the usual 30 s an answer is waited for.
void ten_wrong_from(zt::Server& s, const char* from, const std::string& path, const std::string& body,
                    const Headers& extra, int want) {
  std::vector<std::thread> threads;
  std::vector<int> statuses(10);
  for (int i = 0; i < 10; ++i)
    threads.emplace_back([&, i] {
      zt::FromAddress sender(from);
      Headers h = extra;
      h.push_back({"x-zolva-client", "test"});
      statuses[i] = zt::http(s.port, "POST", path, body, h, 180000).status;
    });
  for (auto& t : threads) t.join();
  for (int st : statuses) EXPECT_EQ(st, want);
}

}  // namespace

TEST(AuthRoutes, ThrottleBlocksTheGuesserAfterTenWrongPasswordsUntilRestart) {
  zt::TempDir data;
  {
    zt::ServerOptions o = password_mode({{"ZOLVA_PASSWORD", "right-pass"}});
    o.data_dir = data.path;
    zt::Server s(o);
    ten_wrong_from(s, "127.0.0.2", "/api/auth/login", pw_body("wrong-pass"), {}, 401);
    {
      zt::FromAddress guesser("127.0.0.2");
      auto blocked = s.post("/api/auth/login", pw_body("right-pass"));
      EXPECT_EQ(blocked.status, 429);
      EXPECT_EQ(error_of(blocked), "Too many wrong passwords. Wait 10 minutes.");
    }
    // The owner, elsewhere, is not locked out by someone else's guesses.
    session_token(s.post("/api/auth/login", pw_body("right-pass")));
  }
  zt::ServerOptions o = password_mode({{"ZOLVA_PASSWORD", "right-pass"}});
  o.data_dir = data.path;
  zt::Server s(o);
  zt::FromAddress guesser("127.0.0.2");
  session_token(s.post("/api/auth/login", pw_body("right-pass")));
}

// A guesser on this computer cannot win a fresh allowance by sending from
// another loopback address.
TEST(AuthRoutes, ThrottleCountsEveryOtherLoopbackAddressAsOneGuesser) {
  zt::Server s(password_mode({{"ZOLVA_PASSWORD", "right-pass"}}));
  ten_wrong_from(s, "127.0.0.2", "/api/auth/login", pw_body("wrong-pass"), {}, 401);
  for (const char* from : {"127.0.0.3", "127.1.2.3", "127.255.255.254"}) {
    zt::FromAddress guesser(from);
    EXPECT_EQ(s.post("/api/auth/login", pw_body("right-pass")).status, 429) << from;
  }
  session_token(s.post("/api/auth/login", pw_body("right-pass")));
}

TEST(AuthRoutes, PasswordChangeIsThrottledLikeSignIn) {
  zt::Server s(password_mode({{"ZOLVA_PASSWORD", "right-pass"}}));
  const std::string stolen = session_token(s.post("/api/auth/login", pw_body("right-pass")));
  // A stolen session guessing the current password through the change.
  const auto started = std::chrono::steady_clock::now();
  ten_wrong_from(s, "127.0.0.3", "/api/auth/password", change_body("wrong-pass", "taken-over"), cookie(stolen),
                 401);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(700)) << "each guess pauses";
  {
    zt::FromAddress guesser("127.0.0.3");
    auto blocked = s.post("/api/auth/password", change_body("right-pass", "taken-over"), cookie(stolen));
    EXPECT_EQ(blocked.status, 429);
    EXPECT_EQ(error_of(blocked), "Too many wrong passwords. Wait 10 minutes.");
    // Both routes count against one budget per sender.
    EXPECT_EQ(s.post("/api/auth/login", pw_body("right-pass")).status, 429);
  }
  EXPECT_EQ(s.post("/api/auth/login", pw_body("taken-over")).status, 401) << "the password did not change";
  const std::string owner = session_token(s.post("/api/auth/login", pw_body("right-pass")));
  session_token(s.post("/api/auth/password", change_body("right-pass", "new-pass"), cookie(owner)));
}

TEST(AuthRoutes, PasswordFromEnvironment) {
  {  // Five characters are ignored.
    zt::Server s(password_mode({{"ZOLVA_PASSWORD", "12345"}}));
    EXPECT_EQ(state(s), R"({"enabled":true,"ok":false,"setup":true})");
  }
  zt::TempDir data;
  {  // Six characters become the stored password; 201 is no limit here.
    zt::ServerOptions o = password_mode({{"ZOLVA_PASSWORD", "123456"}});
    o.data_dir = data.path;
    zt::Server s(o);
    EXPECT_EQ(state(s), R"({"enabled":true,"ok":false,"setup":false})");
    EXPECT_TRUE(zt::file_exists(data.file(".zolva_auth.json")));
    session_token(s.post("/api/auth/login", pw_body("123456")));
  }
  {  // Once stored, the variable is ignored.
    zt::ServerOptions o = password_mode({{"ZOLVA_PASSWORD", std::string(201, 'z')}});
    o.data_dir = data.path;
    zt::Server s(o);
    EXPECT_EQ(s.post("/api/auth/login", pw_body(std::string(201, 'z'))).status, 401);
    session_token(s.post("/api/auth/login", pw_body("123456")));
  }
  zt::Server fresh(password_mode({{"ZOLVA_PASSWORD", std::string(201, 'z')}}));
  session_token(fresh.post("/api/auth/login", pw_body(std::string(201, 'z'))));
}

TEST(AuthRoutes, StoredSessionsSurviveARestartAndExpiredOnesDoNot) {
  zt::TempDir data;
  std::string live = random_hex(32), old = random_hex(32);
  const std::string salt = "00112233445566778899aabbccddeeff";
  zt::write_file(data.file(".zolva_auth.json"),
                 R"({"hash":")" + pbkdf2_hex("stored-pass", salt, 210000) +
                     R"(","iter":210000,"salt":")" + salt + "\"}\n");
  zt::write_file(data.file(".zolva_sessions"),
                 sha256_hex(old) + " 1000\n" + sha256_hex(live) + " 99999999999999\n");
  zt::ServerOptions o = password_mode({{"ZOLVA_PASSWORD", "ignored-pass"}});
  o.data_dir = data.path;
  zt::Server s(o);
  EXPECT_EQ(s.get("/api/status", cookie(live)).status, 200);
  EXPECT_EQ(s.get("/api/status", cookie(old)).status, 401);
  EXPECT_EQ(s.post("/api/auth/login", pw_body("ignored-pass")).status, 401);
  session_token(s.post("/api/auth/login", pw_body("stored-pass")));
  // The expired session is gone from the rewritten file.
  EXPECT_EQ(sessions_file(s).find(sha256_hex(old)), std::string::npos);
}

TEST(AuthRoutes, DamagedOrRoundlessRecords) {
  {  // Not JSON: as if no password were set.
    zt::TempDir data;
    zt::write_file(data.file(".zolva_auth.json"), "{not json");
    zt::ServerOptions o = password_mode();
    o.data_dir = data.path;
    zt::Server s(o);
    EXPECT_EQ(state(s), R"({"enabled":true,"ok":false,"setup":true})");
    session_token(s.post("/api/auth/setup", pw_body("brand-new")));
  }
  {  // No iteration count: no password matches.
    zt::TempDir data;
    const std::string salt = "00112233445566778899aabbccddeeff";
    zt::write_file(data.file(".zolva_auth.json"),
                   R"({"hash":")" + pbkdf2_hex("stored-pass", salt, 210000) + R"(","salt":")" +
                       salt + "\"}\n");
    zt::ServerOptions o = password_mode();
    o.data_dir = data.path;
    zt::Server s(o);
    auto r = s.post("/api/auth/login", pw_body("stored-pass"));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(error_of(r), "Wrong password.");
  }
}

// A record this server never writes (more rounds than it uses, a salt or
// hash of another length) matches no password, and costs no derivation: with
// 2e9 rounds one try would run for a quarter of an hour.
TEST(AuthRoutes, RecordsBeyondWhatTheServerWritesMatchNothing) {
  const std::string salt = "00112233445566778899aabbccddeeff";
  const struct {
    std::string salt;
    long long iter;
    int want;
  } cases[] = {
      {salt, 1, 200},               // fewer rounds than now: an older record still signs in
      {salt, 210000, 200},
      {salt, 210001, 401},
      {salt, 2000000000, 401},
      {salt, -5, 401},
      {salt + "0", 1, 401},         // a salt of 33 characters
      {salt.substr(1), 1, 401},     // and of 31
  };
  for (const auto& c : cases) {
    zt::TempDir data;
    // The hash is what the record's own rounds would give (for 2e9, the
    // 1-round hash: deriving the real one would take the quarter hour).
    const int rounds = c.iter > 210001 || c.iter < 1 ? 1 : static_cast<int>(c.iter);
    zt::write_file(data.file(".zolva_auth.json"),
                   R"({"hash":")" + pbkdf2_hex("stored-pass", c.salt, rounds) + R"(","iter":)" +
                       std::to_string(c.iter) + R"(,"salt":")" + c.salt + "\"}\n");
    zt::ServerOptions o = password_mode();
    o.data_dir = data.path;
    zt::Server s(o);
    auto r = s.post("/api/auth/login", pw_body("stored-pass"));
    EXPECT_EQ(r.status, c.want) << c.iter << " " << c.salt;
    if (c.want == 401) {
      EXPECT_EQ(error_of(r), "Wrong password.");
    }
    // A damaged record is still a password: setup stays closed.
    EXPECT_EQ(state(s), R"({"enabled":true,"ok":false,"setup":false})") << c.iter;
  }
}

// While a wrong sign-in against a record of 2e9 rounds runs, a signed-in
// request passes the gate: no sign-in holds the mutex that every request's
// gate takes.
TEST(AuthRoutes, ASignInNeverHoldsUpSignedInRequests) {
  zt::TempDir data;
  const std::string salt = "00112233445566778899aabbccddeeff";
  zt::write_file(data.file(".zolva_auth.json"),
                 R"({"hash":")" + pbkdf2_hex("stored-pass", salt, 1) + R"(","iter":2000000000,"salt":")" + salt +
                     "\"}\n");
  const std::string live = random_hex(32);
  zt::write_file(data.file(".zolva_sessions"), sha256_hex(live) + " 99999999999999\n");
  zt::ServerOptions o = password_mode();
  o.data_dir = data.path;
  zt::Server s(o);
  ASSERT_EQ(s.get("/api/status", cookie(live)).status, 200);

  std::atomic<bool> login_done{false};
  int login_status = 0;
  std::thread login([&] {
    login_status = s.post("/api/auth/login", pw_body("wrong-pass")).status;
    login_done = true;
  });
  // Let the sign-in reach its password check; the answer to a wrong password
  // comes 700 ms after that check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto signed_in = s.get("/api/status", cookie(live));
  const bool before_login = !login_done;
  login.join();
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_TRUE(before_login);
  EXPECT_EQ(login_status, 401);
}

// Guesses sent side by side meet the throttle as guesses in a row do: the
// checks run without the mutex, so each is counted before it runs.
TEST(AuthRoutes, ParallelGuessesAreCountedBeforeTheyAreChecked) {
  zt::Server s(password_mode({{"ZOLVA_PASSWORD", "right-pass"}}));
  std::vector<std::thread> threads;
  std::vector<int> statuses(14);
  for (size_t i = 0; i < statuses.size(); ++i)
    threads.emplace_back([&, i] {
      zt::FromAddress sender("127.0.0.2");
      statuses[i] = zt::http(s.port, "POST", "/api/auth/login", pw_body("wrong-pass"),
                             {{"x-zolva-client", "test"}}, 180000)
                        .status;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 10);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 4);
  // A right password from elsewhere signs in, and takes back its own count
  // only: ten right ones in a row are never throttled.
  for (int i = 0; i < 11; ++i) session_token(s.post("/api/auth/login", pw_body("right-pass")));
}

TEST(AuthRoutes, PasswordThatCannotBeSavedNeverTakesEffect) {
  zt::Server s(password_mode());
  // A folder where the file belongs makes every save of it fail.
  ASSERT_EQ(mkdir((s.data_dir + "/.zolva_auth.json").c_str(), 0700), 0);
  auto failed = s.post("/api/auth/setup", pw_body("first-pass"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(error_of(failed), "Could not save the password on the server.");
  EXPECT_EQ(set_cookie(failed), "");
  EXPECT_EQ(state(s), R"({"enabled":true,"ok":false,"setup":true})");

  ASSERT_EQ(rmdir((s.data_dir + "/.zolva_auth.json").c_str()), 0);
  std::string a = session_token(s.post("/api/auth/setup", pw_body("first-pass")));

  ASSERT_EQ(unlink((s.data_dir + "/.zolva_auth.json").c_str()), 0);
  ASSERT_EQ(mkdir((s.data_dir + "/.zolva_auth.json").c_str(), 0700), 0);
  auto change = s.post("/api/auth/password", change_body("first-pass", "second-pass"), cookie(a));
  EXPECT_EQ(change.status, 500);
  EXPECT_EQ(error_of(change), "Could not save the password on the server.");
  // The old password and its sessions still hold; the new one never did.
  EXPECT_EQ(s.get("/api/status", cookie(a)).status, 200);
  EXPECT_EQ(s.post("/api/auth/login", pw_body("second-pass")).status, 401);
  session_token(s.post("/api/auth/login", pw_body("first-pass")));
}

TEST(AuthRoutes, AppTokenMode) {
  const std::string token(40, 'k');
  zt::Server s(password_mode({{"ZOLVA_APP_TOKEN", token}, {"ZOLVA_AUTH", "off"}}));
  EXPECT_EQ(state(s), R"({"enabled":false,"ok":false,"setup":false})");
  EXPECT_EQ(state(s, {{"x-zolva-token", token}}), R"({"enabled":false,"ok":true,"setup":false})");
  // Every other auth path is refused before the method is looked at.
  for (const char* path : {"/api/auth/login", "/api/auth/setup", "/api/auth/nothing"}) {
    auto r = s.get(path);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(error_of(r), "This copy is protected by its app; passwords are not used.");
  }
  // ZOLVA_AUTH=off does not open the gate; only the token does, in any header.
  auto refused = s.get("/api/status");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, kSignInFirst);
  EXPECT_EQ(s.get("/api/status", {{"x-zolva-token", token}}).status, 200);
  EXPECT_EQ(s.get("/api/status", bearer(token)).status, 200);
  EXPECT_EQ(s.get("/api/status", cookie(token)).status, 200);
  EXPECT_EQ(s.get("/api/status", {{"authorization", "bearer " + token}}).status, 401);
  EXPECT_EQ(s.get("/api/status", {{"x-zolva-token", std::string(40, 'j')}}).status, 401);
  EXPECT_EQ(s.log().find(token), std::string::npos);
}

// A token of 31 characters, or one padded with a blank, could never be
// presented (presented tokens are trimmed and need 32 characters): the
// server refuses to start with it rather than fall back to passwords, or to
// no sign-in at all under ZOLVA_AUTH=off.
TEST(AuthRoutes, AppTokenNeedsThirtyTwoCharactersAndIsNotTrimmed) {
  for (const std::string& token : {std::string(31, 'k'), " " + std::string(40, 'k')}) {
    for (bool auth_off : {false, true}) {
      zt::ServerOptions o = password_mode({{"ZOLVA_APP_TOKEN", token}});
      o.auth_off = auth_off;
      o.wait_ready = false;
      zt::Server s(o);
      EXPECT_EQ(s.wait_exit(10000), 1) << "[" << token << "]";
      EXPECT_NE(s.log().find("ZOLVA_APP_TOKEN must be"), std::string::npos) << s.log();
      EXPECT_EQ(zt::http(s.port, "GET", "/api/auth/state", "", {}, 2000).status, 0);
    }
  }
}

TEST(AuthRoutes, AuthOff) {
  zt::Server s(password_mode({{"ZOLVA_AUTH", "off"}}));
  EXPECT_EQ(state(s), R"({"enabled":false,"ok":true,"setup":false})");
  EXPECT_EQ(s.get("/api/status").status, 200);
  // Only the exact lower-case word switches it off.
  zt::Server on(password_mode({{"ZOLVA_AUTH", "OFF"}}));
  EXPECT_EQ(state(on), R"({"enabled":true,"ok":false,"setup":true})");
  EXPECT_EQ(on.get("/api/status").status, 401);
}
