// qv fal key through the real binary with a stand-in secret-tool (a keyring
// kept in a JSON file): set, status, clear and migrate, the key file's modes,
// the masked form at 14 and 15 characters, and a .env whose empty FAL_KEY
// must not hand the next line's secret to fal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

std::string bin() { return std::string(zt::source_dir()) + "/tests/tools/modder/generation/bin"; }

// Long enough to be masked with both ends showing: 23 characters, of which the masked form keeps
// ten.
const std::string KEY = "fal-abcdef0123456789xyz";
// The first six characters, a UTF-8 ellipsis and the last four. The literal is cut in two because
// a hex escape takes every hex digit that follows, so the 9 would otherwise become part of \xa6.
const std::string MASKED = "fal-ab\xe2\x80\xa6" "9xyz";
// How the tool's messages name the keyring entry. The same two attributes appear as arguments in
// the logged store call.
const std::string ATTRS = "(service fal.ai key api)";

// Permission bits without the file type, or -1 when stat fails, so a file that is not there can
// never equal an expected mode.
int mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// All cases share one home, one keyring file and one log, so each one starts from what the cases
// before it left behind.
TEST(QvFalKey, SetStatusClearMigrate) {
  zt::TempDir t;
  const std::string home = t.file("home");
  const std::string kf = home + "/.secrets/fal-key";
  // The blank line and the spaces around the key are deliberate: the cases expect the bare key in
  // the key file and on secret-tool's input, so the command has to trim what it reads.
  zt::write_file(t.file("k.txt"), "\n  " + KEY + "  \n");
  const std::string path = bin() + ":" + std::getenv("PATH");
  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home}, {"PATH", path}, {"SECRET_STORE", t.file("store.json")}, {"SECRET_LOG", t.file("log.jsonl")}};
  // Adds variables to a copy of the common environment. The shared list must stay as it is,
  // because later cases use it again without the extras.
  auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    auto e = env;
    e.insert(e.end(), more.begin(), more.end());
    return e;
  };
  // The end of the status report when the keyring is reachable but holds no key and there is no
  // key file.
  const std::string none = "keyring     available\nkey file    " + kf + " absent\n";
  // The order is part of the test. The first set fills the keyring, --file-only adds the key file,
  // and the FAL_KEY case then sees all three sources with the two lower ones shadowed. Clearing
  // with --file empties both stores, which the next clear and the two failing sets rely on. The
  // run without secret-tool writes the file again, migrate moves it into the keyring, and the
  // second migrate finds no file. Moving or removing a case changes what the later ones should
  // print.
  std::vector<CliCase> cases = {
      {.name = "nothing anywhere", .args = {"qv", "fal", "key", "status"},
       .out = exact("no fal key configured; run `qv fal key set`\n\n" + none), .env = env},
      {.name = "no action", .args = {"qv", "fal", "key"},
       .err = exact("qv: usage: qv fal key {set|status|clear|migrate}\n"), .exit_code = 1, .env = env},
      {.name = "empty file", .args = {"qv", "fal", "key", "set", "--from-file", "missing.txt"},
       .err = exact("qv: empty key, nothing stored\n"), .exit_code = 1, .env = env},
      {.name = "set into the keyring", .args = {"qv", "fal", "key", "set", "--from-file", "k.txt"},
       .out = exact("stored in the OS keyring as " + MASKED + " " + ATTRS + "\n"), .files_after = {{"home/.secrets/fal-key", absent()}},
       .env = env},
      {.name = "status: the keyring", .args = {"qv", "fal", "key", "status"},
       .out = exact("active    OS keyring " + ATTRS + "  ->  " + MASKED + "\n\nkeyring     available, has the key\n" +
                    "key file    " + kf + " absent\n"),
       .env = env},
      {.name = "set --file-only", .args = {"qv", "fal", "key", "set", "--from-file", "k.txt", "--file-only"},
       .out = exact("stored in " + kf + " (plaintext, owner-only)\n"), .files_after = {{"home/.secrets/fal-key", exact(KEY + "\n")}},
       .env = env},
      {.name = "FAL_KEY first", .args = {"qv", "fal", "key", "status"},
       .out = exact("active    FAL_KEY environment variable  ->  abcdef\xe2\x80\xa6lmno\n"
                    "shadowed  OS keyring " + ATTRS + "  ->  " + MASKED + "\n"
                    "shadowed  plaintext file " + kf + " (mode 0o600)  ->  " + MASKED + "\n\n"
                    "keyring     available, has the key\nkey file    " + kf + " exists (mode 0o600)\n"),
       .env = with({{"FAL_KEY", "abcdefghijklmno"}})},
      {.name = "a 14-character key shows nothing of itself", .args = {"qv", "fal", "key", "status"},
       .out = contains("active    FAL_KEY environment variable  ->  \xe2\x80\xa6\n"),
       .env = with({{"FAL_KEY", "abcdefghijklmn"}})},
      {.name = "a named key file replaces the default", .args = {"qv", "fal", "key", "status"},
       .files = {{"named", "named-key-0123456789"}},
       .out = contains("active    key file named (QV_FAL_KEY_FILE / FAL_KEY_FILE)  ->  named-\xe2\x80\xa6" "6789\n"
                       "shadowed  OS keyring " + ATTRS + "  ->  " + MASKED + "\n\n"
                       "keyring     available, has the key\nkey file    named exists (mode 0o"),
       .env = with({{"QV_FAL_KEY_FILE", ""}, {"FAL_KEY_FILE", "named"}})},
      {.name = "clear both", .args = {"qv", "fal", "key", "clear", "--file"},
       .out = exact("removed: OS keyring, " + kf + "\n"), .files_after = {{"home/.secrets/fal-key", absent()}},
       .env = env},
      {.name = "nothing left", .args = {"qv", "fal", "key", "clear"}, .out = exact("nothing to remove\n"), .env = env},
      {.name = "a locked keyring", .args = {"qv", "fal", "key", "set", "--from-file", "k.txt"},
       .err = exact("qv: could not write to the OS keyring (is it unlocked?); `qv fal key set --file-only` stores "
                    "the key in a plaintext file instead\n"),
       .exit_code = 1, .files_after = {{"home/.secrets/fal-key", absent()}}, .env = with({{"SECRET_FAIL", "1"}})},
      {.name = "a keyring that gives back something else", .args = {"qv", "fal", "key", "set", "--from-file", "k.txt"},
       .err = contains("could not write to the OS keyring"), .exit_code = 1, .env = with({{"SECRET_ALTER", "1"}})},
      {.name = "no secret-tool: the file, typed at the prompt", .args = {"qv", "fal", "key", "set"},
       .stdin_data = "  " + KEY + "  \n",
       .out = exact("no OS keyring (no secret-tool); stored in " + kf + " (plaintext, owner-only)\n"),
       .err = exact("fal API key (hidden): \n"),
       .files_after = {{"home/.secrets/fal-key", exact(KEY + "\n")}},
       .env = {{"HOME", home}, {"PATH", "/nonexistent"}}},
      {.name = "migrate", .args = {"qv", "fal", "key", "migrate"},
       .out = exact("moved " + MASKED + " into the OS keyring and deleted " + kf + "\n"), .files_after = {{"home/.secrets/fal-key", absent()}},
       .env = env},
      {.name = "nothing to migrate", .args = {"qv", "fal", "key", "migrate"},
       .err = exact("qv: nothing to migrate: " + kf + " does not exist or is empty\n"), .exit_code = 1, .env = env},
  };
  zt::CmdOptions base;
  // Key variables from the shell that runs the tests would outrank the keyring and change the
  // status output. Cases that need one set it in their own environment.
  base.unset_env = {"FAL_KEY", "QV_FAL_KEY_FILE", "FAL_KEY_FILE"};
  // The cases run in the temporary folder, so k.txt and home/.secrets/fal-key are relative to it,
  // while the messages show the absolute path built from HOME.
  zt::run_cli_cases(cases, t.path, base);
  // The key reached secret-tool only on its standard input.
  const std::string log = zt::read_file(t.file("log.jsonl"));
  // The closing quote right after the key shows that no newline or padding was sent along with it.
  EXPECT_NE(log.find("\"stdin\": \"" + KEY + "\""), std::string::npos);
  // A quoted key followed by a comma would be an element inside an argument list. The stdin value
  // matched above does not trip this only because nothing follows it after a comma in its log
  // record.
  EXPECT_EQ(log.find("\"" + KEY + "\", "), std::string::npos);
  // Compares two offsets: the full argument list has to be found exactly where the first store
  // call begins. With another label or attribute the long text would be missing or found later,
  // and the offsets would differ.
  EXPECT_EQ(log.find("\"argv\": [\"store\", \"--label\", \"fal.ai API key (quavik)\", \"service\", \"fal.ai\", "
                     "\"key\", \"api\"]"),
            log.find("\"argv\": [\"store\""));
}

// One round trip through the real keyring: secret-tool from libsecret and a
// gnome-keyring unlocked in a private D-Bus session, with a home of its own.
TEST(QvFalKey, RealKeyringRoundTrip) {
  // The first missing program ends the test as skipped, before a session or a daemon is started.
  for (const char* p : {"/usr/bin/secret-tool", "/usr/bin/gnome-keyring-daemon", "/usr/bin/dbus-run-session",
                        "/usr/bin/dbus-send"})
    if (!zt::file_exists(p)) GTEST_SKIP() << p << " is missing (scripts/setup.sh installs it)";
  zt::TempDir t;
  const std::string home = t.file("home");
  zt::write_file(t.file("k.txt"), KEY + "\n");
  // The inner shell expands ZOLVA, and the quotes keep a path with spaces in one piece. The
  // trailing space lets each action be appended directly.
  const std::string qv = "\"$ZOLVA\" tool qv fal key ";
  zt::CmdOptions o;
  o.cwd = t.path;
  // The data directory lies inside the temporary home, so the keyring made here is kept apart from
  // the one of the user running the tests.
  o.env = {{"HOME", home}, {"ZOLVA", zt::server_bin()}, {"XDG_DATA_HOME", home + "/.local/share"}};
  // dbus-run-session provides its own bus address; the inherited one is dropped so that nothing
  // here talks to the user's session.
  o.unset_env = {"FAL_KEY", "QV_FAL_KEY_FILE", "FAL_KEY_FILE", "DBUS_SESSION_BUS_ADDRESS"};
  // Has to exceed the wait loop in the script, which can take 300 sleeps of 0.1 s, or 30 s, before
  // the four commands even start.
  o.timeout_ms = 60000;
  // The shell does not stop at a failing command, so all four run and the comparison of the whole
  // output shows which one went wrong.
  const zt::CmdResult r = zt::run(
      {"dbus-run-session", "--", "sh", "-c",
       "mkdir -p \"$HOME/.cache\" \"$XDG_DATA_HOME\"\n"
       "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1\n"
       // The daemon takes its bus name a moment later; asking for the
       // service before that would start a second, locked daemon.
       "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
       "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do\n"
       "  i=$((i+1)); [ $i -gt 300 ] && break; sleep 0.1; done\n"
       "echo ---\n" +
           qv + "set --from-file k.txt\n" + qv + "status\n" + qv + "clear\n" + qv + "status\n"},
      o);
  const std::string kf = home + "/.secrets/fal-key";
  // A keyring daemon started by the bus writes its settings to the session's
  // output, which is ours: those lines are not the tool's.
  std::string out;
  // Starts after the four characters of the marker line, leaving out whatever was printed while
  // the daemon came up.
  std::size_t at = r.out.find("---\n") + 4;
  while (at < r.out.size()) {
    const std::size_t end = r.out.find('\n', at);
    // The newline stays on the line, so the kept lines join up again exactly as printed. A last
    // line without one is taken to the end of the output.
    const std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (line.rfind("GNOME_KEYRING_", 0) != 0 && line.rfind("SSH_AUTH_SOCK=", 0) != 0) out += line;
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  // One string covers all four commands in order: the set, the status with the key, the clear, and
  // the status with nothing left.
  EXPECT_EQ(out, "stored in the OS keyring as " + MASKED + " " + ATTRS + "\n" + "active    OS keyring " + ATTRS +
                       "  ->  " + MASKED + "\n\nkeyring     available, has the key\nkey file    " + kf +
                       " absent\nremoved: OS keyring\nno fal key configured; run `qv fal key set`\n\nkeyring     "
                       "available\nkey file    " + kf + " absent\n")
      << r.err;
  // The key must have gone to the keyring alone, with no plaintext copy beside it.
  EXPECT_FALSE(zt::file_exists(kf));
}

TEST(QvFalKey, FileModes) {
  zt::TempDir t;
  const std::string home = t.file("home");
  zt::CmdOptions o;
  o.cwd = t.path;
  // With this PATH no secret-tool can be found, so the file is the only store in play.
  o.env = {{"HOME", home}, {"PATH", "/nonexistent"}};
  o.unset_env = {"FAL_KEY", "QV_FAL_KEY_FILE", "FAL_KEY_FILE"};
  zt::write_file(t.file("k.txt"), KEY);
  // The folder does not exist yet, so this run has to create both it and the file. The mode checks
  // mean nothing if it fails.
  ASSERT_EQ(zt::run_tool({"qv", "fal", "key", "set", "--from-file", "k.txt", "--file-only"}, o).exit_code, 0);
  EXPECT_EQ(mode_of(home + "/.secrets"), 0700);
  EXPECT_EQ(mode_of(home + "/.secrets/fal-key"), 0600);
  // An existing folder keeps its bits; a wider key file is narrowed.
  ::chmod((home + "/.secrets").c_str(), 0755);
  ::chmod((home + "/.secrets/fal-key").c_str(), 0644);
  // Stores the same key again, this time over a folder and a file that exist with wider modes.
  ASSERT_EQ(zt::run_tool({"qv", "fal", "key", "set", "--from-file", "k.txt", "--file-only"}, o).exit_code, 0);
  EXPECT_EQ(mode_of(home + "/.secrets"), 0755);
  EXPECT_EQ(mode_of(home + "/.secrets/fal-key"), 0600);
}

TEST(QvFalKey, DotEnvValueStaysOnItsLine) {
  // An empty FAL_KEY must not take the next line (another service's secret)
  // as its value.
  struct Env {
    const char* text;
    const char* shown;  // the masked key status shows, "" for none
  };
  // The first two texts have an empty value, once with a space before the equals sign and an
  // indented export line below. The third needs its quotes and trailing note removed, leaving
  // fal-dotenv-key-12345. In the fourth, FAL_KEY_FILE must not be taken for FAL_KEY, the word
  // after the closing quote is dropped, and the first FAL_KEY line wins over the later one.
  for (Env e : {Env{"FAL_KEY=\nOPENAI_API_KEY=sk-other-secret-0123456789\n", ""},
                Env{"FAL_KEY =\n  export X=1\n", ""},
                Env{"FAL_KEY = 'fal-dotenv-key-12345' # note\n", "fal-do\xe2\x80\xa6" "2345"},
                Env{"FAL_KEY_FILE=x\nFAL_KEY=\"fal-second-line-0000\" more\nFAL_KEY=later-key-000000000\n",
                    "fal-se\xe2\x80\xa6" "0000"}}) {
    zt::TempDir t;
    zt::write_file(t.file(".env"), e.text);
    zt::CmdOptions o;
    // The tool finds the .env in its working directory, and the path it reports is checked against
    // this folder.
    o.cwd = t.path;
    o.env = {{"HOME", t.file("home")}, {"PATH", "/nonexistent"}};
    o.unset_env = {"FAL_KEY", "QV_FAL_KEY_FILE", "FAL_KEY_FILE"};
    zt::CmdResult r = zt::run_tool({"qv", "fal", "key", "status"}, o);
    // Status succeeds whether or not a key is found; having none is an answer, not an error.
    EXPECT_EQ(r.exit_code, 0) << e.text;
    if (*e.shown)
      EXPECT_NE(r.out.find(".env file " + t.path + "/.env  ->  " + e.shown + "\n"), std::string::npos) << r.out;
    else
      EXPECT_EQ(r.out.rfind("no fal key configured", 0), 0u) << e.text << r.out;
    // The check above already fails if the other secret is taken as the key; this one also rules
    // out its text turning up elsewhere in the output.
    EXPECT_EQ(r.out.find("sk-other"), std::string::npos);
  }
}

}  // namespace
