// A full disk under the data folder: every change that cannot be saved is
// answered 500 with a sentence and leaves what was stored as it was, also
// across a restart. The data folder is a small tmpfs mounted in a private
// mount namespace of the test process (the server it starts shares it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "json_calls.h"
#include "server/base/base.h"
#include "support/harness.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const char kPassword[] = "correct horse";
const char kSignInNotSaved[] =
    "Could not save the sign-in on the server (is its disk full?). Free some space and sign in again.";
const char kPhoneNotSaved[] =
    "Could not save the phone settings on the server (is its disk full?). Free some space and try again.";

// A tmpfs of a few hundred KiB that a filler file can fill to the last page.
struct SmallDisk {
  zt::TempDir tmp;
  std::string path = tmp.file("disk");
  std::string skip;  // why no disk could be mounted; "" when mounted

  SmallDisk() {
    mkdir(path.c_str(), 0700);
    if (unshare(CLONE_NEWNS) != 0) {
      skip = std::string("cannot make a private mount namespace: ") + strerror(errno);
      return;
    }
    // Mounts made from now on stay inside this process and its children.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0)
      skip = std::string("cannot mount a small tmpfs: ") + strerror(errno);
  }
  ~SmallDisk() {
    if (skip.empty()) umount2(path.c_str(), MNT_DETACH);
  }

  std::string filler() const { return path + "/filler"; }

  // Writes until the disk refuses even a single byte.
  void fill() {
    int fd = open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "x", 1) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }
  void free_space() { unlink(filler().c_str()); }
};

Json body_of(const zt::HttpResponse& r) { return try_parse_json(r.body).value_or(Json()); }
std::string error_of(const zt::HttpResponse& r) { return get_string(body_of(r), "error", "<none>"); }

zt::ServerOptions on_disk(const SmallDisk& disk, Headers env = {}) {
  zt::ServerOptions o;
  o.data_dir = disk.path;
  o.env = std::move(env);
  return o;
}

using json_calls::pw_body;

Headers cookie(const std::string& token) { return {{"cookie", "zolva_session=" + token}}; }

bool accepts(int port) {
  int fd = zt::connect_loopback(port, 2000);
  if (fd < 0) return false;
  close(fd);
  return true;
}

#define MOUNT_OR_SKIP(disk) \
  if (!(disk).skip.empty()) GTEST_SKIP() << "no full disk for this test: " << (disk).skip

}  // namespace

TEST(FullDisk, SignInAndSignOutThatCannotBeSavedAnswer500AndKeepTheStoredSessions) {
  SmallDisk disk;
  MOUNT_OR_SKIP(disk);
  zt::ServerOptions o = on_disk(disk);
  o.auth_off = false;
  std::string kept;
  {
    zt::Server srv(o);
    auto made = srv.post("/api/auth/setup", pw_body(kPassword));
    ASSERT_EQ(made.status, 200) << made.body;
    kept = get_string(body_of(made), "token");
    auto second = srv.post("/api/auth/login", pw_body(kPassword));
    ASSERT_EQ(second.status, 200) << second.body;
    const std::string other = get_string(body_of(second), "token");

    disk.fill();
    auto login = srv.post("/api/auth/login", pw_body(kPassword));
    EXPECT_EQ(login.status, 500) << login.body;
    EXPECT_EQ(error_of(login), kSignInNotSaved);
    EXPECT_EQ(login.headers.count("set-cookie"), 0u);

    // Ending one of two sessions rewrites the file with the other one.
    auto logout = srv.post("/api/auth/logout", "{}", cookie(other));
    EXPECT_EQ(logout.status, 500) << logout.body;
    EXPECT_EQ(error_of(logout),
              "Could not save the sign-out on the server (is its disk full?). Free some space and sign out again.");
    EXPECT_EQ(srv.get("/api/status", cookie(other)).status, 200) << "the session stays as stored";
    EXPECT_EQ(srv.get("/api/status", cookie(kept)).status, 200);
  }
  // After a restart the stored session still holds, and with space again a
  // sign-in is saved and survives the next restart.
  disk.free_space();
  std::string fresh;
  {
    zt::Server srv(o);
    EXPECT_EQ(srv.get("/api/status", cookie(kept)).status, 200);
    auto login = srv.post("/api/auth/login", pw_body(kPassword));
    ASSERT_EQ(login.status, 200) << login.body;
    fresh = get_string(body_of(login), "token");
  }
  zt::Server srv(o);
  EXPECT_EQ(srv.get("/api/status", cookie(fresh)).status, 200);
}

TEST(FullDisk, AFirstPasswordThatCannotBeSavedLeavesSetupOpen) {
  SmallDisk disk;
  MOUNT_OR_SKIP(disk);
  zt::ServerOptions o = on_disk(disk);
  o.auth_off = false;
  {
    zt::Server srv(o);
    disk.fill();
    auto made = srv.post("/api/auth/setup", pw_body(kPassword));
    EXPECT_EQ(made.status, 500) << made.body;
    EXPECT_EQ(made.headers.count("set-cookie"), 0u);
    EXPECT_EQ(srv.get("/api/auth/state").body, R"({"enabled":true,"ok":false,"setup":true})");
  }
  disk.free_space();
  zt::Server srv(o);
  EXPECT_EQ(srv.get("/api/auth/state").body, R"({"enabled":true,"ok":false,"setup":true})");
  EXPECT_EQ(srv.post("/api/auth/setup", pw_body(kPassword)).status, 200);
}

TEST(FullDisk, PhoneSettingsAndPairingsThatCannotBeSavedAnswer500AndStayAsStored) {
  SmallDisk disk;
  MOUNT_OR_SKIP(disk);
  const int phone_port = zt::free_port();
  zt::ServerOptions o = on_disk(disk, {{"ZOLVA_PHONE_PORT", std::to_string(phone_port)}});
  std::string stored;
  {
    zt::Server srv(o);
    // Turning the listener on is refused while nothing can be saved.
    disk.fill();
    auto on = srv.post("/api/phone/enable", R"({"enabled":true})");
    EXPECT_EQ(on.status, 500) << on.body;
    EXPECT_EQ(error_of(on), kPhoneNotSaved);
    EXPECT_FALSE(body_of(srv.get("/api/phone")).get("enabled")->as_bool());
    EXPECT_FALSE(accepts(phone_port));

    disk.free_space();
    ASSERT_EQ(srv.post("/api/phone/enable", R"({"enabled":true})").status, 200);
    auto code = get_string(body_of(srv.post("/api/phone/pairing", "{}")).get("pairing"), "code");
    ASSERT_EQ(code.size(), 8u);

    // A pairing that cannot be saved is refused and its code stays usable.
    disk.fill();
    Json pair{JsonObject{}};
    pair["code"] = code;
    pair["name"] = "Pixel";
    auto refused = zt::http(phone_port, "POST", "/api/phone/pair", dump_json(pair), {{"Content-Type", "application/json"}});
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(error_of(refused), "The computer could not save this pairing (is its disk full?). Try again later.");
    EXPECT_TRUE(body_of(srv.get("/api/phone")).get("devices")->as_array().empty());
    disk.free_space();
    auto paired = zt::http(phone_port, "POST", "/api/phone/pair", dump_json(pair), {{"Content-Type", "application/json"}});
    ASSERT_EQ(paired.status, 200) << paired.body;
    const std::string phone_token = get_string(body_of(paired), "token");
    const std::string id = get_string(body_of(paired), "device_id");
    stored = zt::read_file(disk.path + "/.zolva_phone.json");

    // Turning off, removing the phone and the phone's own sign-out all fail
    // whole on the full disk.
    disk.fill();
    auto off = srv.post("/api/phone/enable", R"({"enabled":false})");
    EXPECT_EQ(off.status, 500) << off.body;
    EXPECT_EQ(error_of(off), kPhoneNotSaved);
    auto remove = srv.post("/api/phone/devices/remove", R"({"id":")" + id + "\"}");
    EXPECT_EQ(remove.status, 500) << remove.body;
    EXPECT_EQ(error_of(remove), kPhoneNotSaved);
    auto bye = zt::http(phone_port, "POST", "/api/auth/logout", "", {{"x-zolva-token", phone_token}});
    EXPECT_EQ(bye.status, 500) << bye.body;
    Json state = body_of(srv.get("/api/phone"));
    EXPECT_TRUE(state.get("enabled")->as_bool());
    EXPECT_EQ(state.get("devices")->as_array().size(), 1u);
    EXPECT_TRUE(accepts(phone_port));
    EXPECT_EQ(zt::read_file(disk.path + "/.zolva_phone.json"), stored);
  }
  disk.free_space();
  zt::Server srv(o);
  Json state = body_of(srv.get("/api/phone"));
  EXPECT_TRUE(state.get("enabled")->as_bool());
  EXPECT_EQ(state.get("devices")->as_array().size(), 1u);
}

TEST(FullDisk, AStarterProjectThatCannotBeWrittenIsNotMade) {
  SmallDisk disk;
  MOUNT_OR_SKIP(disk);
  zt::Server srv(on_disk(disk));
  mkdir((disk.path + "/projects").c_str(), 0755);
  disk.fill();
  auto made = srv.post("/api/fs/project/create", R"({"project":"demo","starter":true})");
  EXPECT_EQ(made.status, 500) << made.body;
  EXPECT_EQ(error_of(made), "Could not create the starter project: No space left on device.");
  struct stat st;
  EXPECT_NE(lstat((disk.path + "/projects/demo").c_str(), &st), 0) << "no project of empty files";
  // The list's own starter project is not made either, and the list says so
  // by being empty rather than showing empty files.
  auto list = srv.get("/api/fs/projects");
  EXPECT_EQ(list.status, 200) << list.body;
  EXPECT_TRUE(body_of(list).get("projects")->as_array().empty()) << list.body;

  disk.free_space();
  made = srv.post("/api/fs/project/create", R"({"project":"demo","starter":true})");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_NE(zt::read_file(disk.path + "/projects/demo/main.cpp").find("Hello from C++20!"), std::string::npos);
}
