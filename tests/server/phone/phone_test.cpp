// The phone store and its pure pieces: peer ranges, pairing codes, names,
// links, the QR drawing, the stored file and the state object.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/phone/phone.h"
#include "support/harness.h"

namespace {

// Checks the phone feature from its pure helpers up to the process-wide store. The first tests
// call free functions with fixed inputs; those on the PhoneStore fixture work on g_phone, which is
// reset around them together with a temporary data folder and some environment variables. There
// the usual order is to prepare the file or environment, take g_phone_mu, call phone_load_locked,
// and then look at g_phone, the saved text or the JSON state. Addresses are written with ip, which
// puts the first octet in the highest byte, so ip(10, 0, 0, 1) is 0x0A000001.
uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// The search resumes one character after a match, so overlapping matches count too: "11" is found
// twice in "111". The needles used below cannot overlap themselves.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(PhonePeers, AcceptsPrivateLinkLocalCgnatAndLoopbackOnly) {
  struct Case {
    uint32_t addr;
    bool peer;  // may connect to the phone listener
    bool lan;   // is shown to phones as an address of this computer
  };
  const Case cases[] = {
      {ip(10, 0, 0, 1), true, true},          {ip(10, 255, 255, 255), true, true},
      {ip(9, 255, 255, 255), false, false},   {ip(11, 0, 0, 0), false, false},
      {ip(172, 16, 0, 0), true, true},        {ip(172, 31, 255, 255), true, true},
      {ip(172, 15, 255, 255), false, false},  {ip(172, 32, 0, 0), false, false},
      {ip(192, 168, 0, 1), true, true},       {ip(192, 169, 0, 1), false, false},
      {ip(192, 167, 255, 255), false, false}, {ip(169, 254, 1, 1), true, true},
      {ip(169, 253, 1, 1), false, false},     {ip(100, 64, 0, 1), true, true},
      {ip(100, 127, 255, 255), true, true},   {ip(100, 63, 255, 255), false, false},
      {ip(100, 128, 0, 0), false, false},     {ip(127, 0, 0, 1), true, false},
      {ip(127, 255, 0, 9), true, false},      {ip(8, 8, 8, 8), false, false},
      {ip(0, 0, 0, 0), false, false},         {ip(224, 0, 0, 1), false, false},
      {ip(255, 255, 255, 255), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(phone_peer_allowed(c.addr), c.peer) << phone_dotted(c.addr);
    EXPECT_EQ(phone_lan_address(c.addr), c.lan) << phone_dotted(c.addr);
  }
  EXPECT_EQ(phone_dotted(ip(192, 168, 1, 20)), "192.168.1.20");
}

TEST(PhoneAddresses, RouteProbeHostNameAndListedAddresses) {
  // Asking the routing table toward loopback answers loopback; no packet is sent.
  EXPECT_EQ(phone_route_ip("127.0.0.1"), std::optional<uint32_t>(ip(127, 0, 0, 1)));
  // Text that is no address must give an empty optional, not a zero address.
  EXPECT_EQ(phone_route_ip("not an address"), std::nullopt);

  const std::string name = phone_computer_name();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 60u);
  const size_t dot = name.find('.');
  // The first dot may stand only at the very start, so a name such as "studio.local" has to arrive
  // here already cut to "studio".
  EXPECT_TRUE(dot == std::string::npos || dot == 0) << name;

  // The list depends on the machine running the test and may be empty, so only its properties are
  // checked: entries are LAN addresses, hence no loopback, and none equals an earlier one.
  const std::vector<uint32_t> list = phone_addresses();
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_TRUE(phone_lan_address(list[i])) << phone_dotted(list[i]);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(list[i], list[j]);
  }
}

TEST(PhoneCode, EightDigitsFromBigEndianBytesModuloHundredMillion) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::string code;
  };
  // The eight bytes form one 64-bit number whose remainder modulo 10^8 is padded with zeros to
  // eight digits. The largest, 18446744073709551615, leaves 09551615, and 0x05F5E0FF is 99999999,
  // one below the wrap to zero.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, "00000000"},
      {{0, 0, 0, 0, 0, 0, 0, 42}, "00000042"},
      {{0, 0, 0, 0, 0, 0, 1, 0}, "00000256"},
      {{0, 0, 0, 0, 0x05, 0xF5, 0xE1, 0x00}, "00000000"},  // exactly 10^8
      {{0, 0, 0, 0, 0x05, 0xF5, 0xE0, 0xFF}, "99999999"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "09551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(phone_code_from_bytes(c.bytes.data()), c.code);
  // Random codes have no fixed value to compare, so 200 draws check the form. A code that lost its
  // leading zeros would show up as shorter than eight.
  for (int i = 0; i < 200; ++i) {
    std::string code = phone_new_code();
    ASSERT_EQ(code.size(), 8u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
  }
}

TEST(PhoneName, TrimmedControlBytesDroppedDefaultAndCut) {
  // Control bytes vanish even inside a word, so "Pix\tel" becomes "Pixel", while bytes above 0x7f
  // stay and keep UTF-8 letters whole. A name with nothing left becomes "Phone", and 100 letters
  // are cut to 60.
  const std::pair<std::string, std::string> cases[] = {
      {"  Anna's phone \n", "Anna's phone"},
      {"", "Phone"},
      {"\x01\x02\x1f\x7f", "Phone"},
      {"Pix\tel\x7f 8", "Pixel 8"},
      {std::string(100, 'a'), std::string(60, 'a')},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(phone_clean_name(in), out) << in;
}

TEST(PhoneLink, ParametersCarryCodeNameAndAtMostThreeAddresses) {
  EXPECT_EQ(url_escape("a b/c:~-._"), "a%20b%2Fc%3A~-._");
  // Each address becomes a full http URL with the port, escaped into a "u" parameter of its own,
  // in the order given.
  EXPECT_EQ(phone_pair_params("00000042", "studio", {ip(192, 168, 1, 5), ip(10, 0, 0, 2)}, 4174),
            "c=00000042&n=studio&u=http%3A%2F%2F192.168.1.5%3A4174&u=http%3A%2F%2F10.0.0.2%3A4174");
  // Without addresses the "u" parameter is left out, not sent empty.
  EXPECT_EQ(phone_pair_params("12345678", "Mac Mini", {}, 4174), "c=12345678&n=Mac%20Mini");
  std::string five = phone_pair_params(
      "12345678", "h", {ip(10, 0, 0, 1), ip(10, 0, 0, 2), ip(10, 0, 0, 3), ip(10, 0, 0, 4), ip(10, 0, 0, 5)}, 5000);
  EXPECT_EQ(count_of(five, "&u="), 3u);
  EXPECT_EQ(five.find("10.0.0.4"), std::string::npos);
}

TEST(PhoneLink, PairingPageIsASetting) {
  // A value inherited from the shell would otherwise decide the default. The variable is read at
  // call time, as the second call in this same process must already see the new value.
  unsetenv("ZOLVA_PHONE_PAIR_URL");
  EXPECT_EQ(phone_pair_page().rfind("https://", 0), 0u);
  setenv("ZOLVA_PHONE_PAIR_URL", "https://example.test/p", 1);
  EXPECT_EQ(phone_pair_page(), "https://example.test/p");
  unsetenv("ZOLVA_PHONE_PAIR_URL");
}

TEST(PhoneQr, SvgHasQuietZoneOneSquarePerDarkModuleAndGrowsWithText) {
  QrSvg small = qr_svg("https://example.test/#c=1");
  ASSERT_FALSE(small.rows.empty());
  const size_t n = small.rows.size();
  for (const std::string& r : small.rows) EXPECT_EQ(r.size(), n);
  EXPECT_EQ(small.rows[0].rfind("1111111", 0), 0u);  // finder pattern
  // The drawing is four units wider than the code, two blank units on each side, so 25 modules
  // give a side of 29. The dark module at row 0, column 0 is therefore drawn at 2,2.
  const std::string side = std::to_string(n + 4);
  EXPECT_EQ(small.svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
                                "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" "
                                "fill=\"#fff\"/><path fill=\"#000\" d=\"M2,2h1v1h-1z",
                            0),
            0u)
      << small.svg.substr(0, 200);
  EXPECT_EQ(small.svg.substr(small.svg.size() - 9), "\"/></svg>");
  EXPECT_EQ(small.svg.find('\n'), std::string::npos);
  // Each dark module is one closed unit square in the path, so the squares in the drawing must
  // equal the "1" characters in the rows.
  size_t dark = 0;
  for (const std::string& r : small.rows) dark += count_of(r, "1");
  EXPECT_EQ(count_of(small.svg, "h1v1h-1z"), dark);

  // Well-formed XML by an independent reader.
  zt::CmdOptions opt;
  // The drawing goes in through standard input, which avoids quoting it on a command line. The
  // reader must find a single path element holding all the squares.
  opt.stdin_data = small.svg;
  auto r = zt::run({"python3", "-c",
                    "import sys, xml.dom.minidom as m; d = m.parseString(sys.stdin.read());"
                    "print(d.documentElement.tagName, len(d.getElementsByTagName('path')))"},
                   opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "svg 1\n");

  QrSvg big = qr_svg("https://example.test/#" + std::string(300, 'x'));
  EXPECT_GT(big.rows.size(), n);

  // 5000 bytes exceed what the largest QR code can hold, and the failure is reported as an empty
  // drawing with empty rows.
  QrSvg too_long = qr_svg(std::string(5000, 'x'));
  EXPECT_TRUE(too_long.svg.empty());
  EXPECT_TRUE(too_long.rows.empty());
}

// The store functions work on the process-wide store; each test starts it
// afresh on its own data folder.
class PhoneStore : public ::testing::Test {
 protected:
  zt::TempDir dir;
  // Clears variables inherited from the shell, which would change the defaults the tests expect,
  // and replaces the whole store because it outlives a single test.
  void SetUp() override {
    setenv("ZOLVA_DATA_DIR", dir.path.c_str(), 1);
    unsetenv("ZOLVA_PHONE_PORT");
    unsetenv("ZOLVA_PHONE");
    unsetenv("ZOLVA_ANDROID");
    g_phone = PhoneState{};
  }
  // Runs even when an ASSERT ends a test early, so the next test does not inherit this one's data
  // folder, port or devices.
  void TearDown() override {
    unsetenv("ZOLVA_DATA_DIR");
    unsetenv("ZOLVA_PHONE_PORT");
    g_phone = PhoneState{};
  }
  std::string file() const { return dir.file(".zolva_phone.json"); }
  // Builds a device hash of the length that loading accepts; a hash of 63 characters is dropped
  // below.
  static std::string hash(char c) { return std::string(64, c); }
};

TEST_F(PhoneStore, DefaultsWithoutFile) {
  // Held to the end of the test body, because the functions ending in _locked are called with the
  // mutex already taken. It is released before TearDown resets the store.
  std::lock_guard<std::mutex> lk(g_phone_mu);
  phone_load_locked();
  EXPECT_FALSE(g_phone.enabled);
  EXPECT_EQ(g_phone.port, 4174);
  EXPECT_TRUE(g_phone.devices.empty());
  Json s = phone_state_json_locked();
  EXPECT_EQ(s.get("available")->as_bool(), true);
  EXPECT_EQ(s.get("enabled")->as_bool(), false);
  EXPECT_EQ(s.get("listening")->as_bool(), false);
  EXPECT_EQ(s.get("port")->as_number(), 4174);
  // A null pointer from get means that the state leaves the member out when there is no error or
  // pairing to report.
  EXPECT_EQ(s.get("error"), nullptr);
  EXPECT_EQ(s.get("pairing"), nullptr);
  EXPECT_FALSE(s.get("computer")->as_string().empty());
  ASSERT_TRUE(s.get("urls")->is_array());
  for (const Json& u : s.get("urls")->as_array()) {
    EXPECT_EQ(u.as_string().rfind("http://", 0), 0u);
    EXPECT_EQ(u.as_string().find("127."), std::string::npos);
    EXPECT_NE(u.as_string().find(":4174"), std::string::npos);
  }
  EXPECT_TRUE(s.get("devices")->as_array().empty());
  // Loading must not create the file; a folder that was merely read stays untouched.
  EXPECT_FALSE(zt::file_exists(file()));
}

TEST_F(PhoneStore, PortFromEnvironmentAndFile) {
  struct Case {
    const char* env;
    const char* file;  // nullptr = no file
    int port;
  };
  // A usable number in the file wins over the environment, and the environment over 4174. An
  // unusable one falls back a step: port 80 in the file with 5000 in the environment gives 5000.
  // The environment text is read up to its first non-digit, while the file needs a real number,
  // whose fraction is cut off.
  const Case cases[] = {
      {"5000", nullptr, 5000},
      {" 5001xyz", nullptr, 5001},
      {"80", nullptr, 4174},
      {"abc", nullptr, 4174},
      {"70000", nullptr, 4174},
      {"", nullptr, 4174},
      {"5000", "{\"port\":4200}", 4200},
      {"5000", "{\"port\":80}", 5000},
      {"5000", "{\"port\":4300.9}", 4300},
      {"5000", "{\"port\":\"4400\"}", 5000},
      {"5000", "{\"port\":1e300}", 5000},
      {"5000", "not json", 5000},
  };
  for (const Case& c : cases) {
    g_phone = PhoneState{};
    setenv("ZOLVA_PHONE_PORT", c.env, 1);
    if (c.file) zt::write_file(file(), c.file);
    else ::remove(file().c_str());
    // Taken inside the loop so that it is released after each case; locking the same std::mutex
    // twice in one thread is undefined.
    std::lock_guard<std::mutex> lk(g_phone_mu);
    phone_load_locked();
    EXPECT_EQ(g_phone.port, c.port) << c.env << " / " << (c.file ? c.file : "-");
  }
}

TEST_F(PhoneStore, LoadDropsBadDevicesAndSaveWritesExactlyTheStoredMembers) {
  // Of four devices the second fails on its id and the third on its 63-character hash. The fourth
  // has no name and a textual "created", yet is kept with an empty name and 0.
  zt::write_file(file(),
                 "{\"enabled\":true,\"port\":4200,\"extra\":1,\"devices\":["
                 "{\"id\":\"abcdef012345\",\"name\":\"Pixel\",\"hash\":\"" + hash('a') +
                     "\",\"created\":5,\"last_seen\":7,\"token\":\"x\"},"
                     "{\"id\":\"short\",\"name\":\"A\",\"hash\":\"" + hash('b') +
                     "\"},"
                     "{\"id\":\"0123456789ab\",\"name\":\"B\",\"hash\":\"" + std::string(63, 'c') +
                     "\"},"
                     "{\"id\":\"0123456789cd\",\"hash\":\"" + hash('d') + "\",\"created\":\"x\"}]}");
  std::lock_guard<std::mutex> lk(g_phone_mu);
  phone_load_locked();
  EXPECT_TRUE(g_phone.enabled);
  EXPECT_EQ(g_phone.port, 4200);
  ASSERT_EQ(g_phone.devices.size(), 2u);
  EXPECT_EQ(g_phone.devices[0].id, "abcdef012345");
  EXPECT_EQ(g_phone.devices[0].created, 5);
  EXPECT_EQ(g_phone.devices[0].last_seen, 7);
  EXPECT_EQ(g_phone.devices[1].name, "");
  EXPECT_EQ(g_phone.devices[1].created, 0);

  phone_save_locked();
  const std::string text = zt::read_file(file());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The exact text fixes sorted member names on one line and shows that the unknown members
  // "extra" and "token" do not survive a load and save.
  EXPECT_EQ(text,
            "{\"devices\":[{\"created\":5,\"hash\":\"" + hash('a') +
                "\",\"id\":\"abcdef012345\",\"last_seen\":7,\"name\":\"Pixel\"},"
                "{\"created\":0,\"hash\":\"" + hash('d') +
                "\",\"id\":\"0123456789cd\",\"last_seen\":0,\"name\":\"\"}],\"enabled\":true,\"port\":4200}\n");
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  // The file holds the devices' hashes, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(zt::file_exists(file() + ".tmp"));

  Json s = phone_state_json_locked();
  const JsonArray& devs = s.get("devices")->as_array();
  ASSERT_EQ(devs.size(), 2u);
  EXPECT_EQ(devs[0].as_object().size(), 4u);  // id, name, created, last_seen
  EXPECT_EQ(devs[0].get("hash"), nullptr);
  EXPECT_EQ(devs[0].get("name")->as_string(), "Pixel");
}

TEST_F(PhoneStore, PairingShownOnlyWhileListeningAndActive) {
  setenv("ZOLVA_PHONE_PAIR_URL", "https://example.test/pair", 1);
  std::lock_guard<std::mutex> lk(g_phone_mu);
  phone_load_locked();
  g_phone.code = "00000042";
  // The expiry is in milliseconds since the epoch. The extra half second makes the 300.5 seconds
  // left read as 300, and a slow run may still read 299.
  g_phone.code_expiry = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() +
                        300500;
  g_phone.listening = false;
  EXPECT_EQ(phone_state_json_locked().get("pairing"), nullptr);

  g_phone.listening = true;
  g_phone.error = "Port 4174 is in use.";
  Json s = phone_state_json_locked();
  EXPECT_EQ(s.get("error")->as_string(), "Port 4174 is in use.");
  const Json* p = s.get("pairing");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->get("code")->as_string(), "00000042");
  const double left = p->get("expires_in")->as_number();
  EXPECT_GE(left, 299);
  EXPECT_LE(left, 300);
  // Name and addresses vary by machine, so the expected links are built from the same helpers. In
  // the web link the parameters follow "#", a part that browsers do not send to the page's server.
  const std::string params = phone_pair_params("00000042", phone_computer_name(), phone_addresses(), 4174);
  EXPECT_EQ(p->get("link")->as_string(), "https://example.test/pair#" + params);
  EXPECT_EQ(p->get("app_link")->as_string(), "zadavuv://pair?" + params);
  QrSvg qr = qr_svg("https://example.test/pair#" + params);
  EXPECT_EQ(p->get("qr")->get("svg")->as_string(), qr.svg);
  EXPECT_EQ(json_strings(p->get("qr")->get("rows")), qr.rows);

  // The code is still set and the listener still on, so the expiry alone must hide the pairing.
  g_phone.code_expiry = 1;  // long past
  EXPECT_EQ(phone_state_json_locked().get("pairing"), nullptr);
  unsetenv("ZOLVA_PHONE_PAIR_URL");
}

TEST_F(PhoneStore, FeatureSwitch) {
  struct Case {
    const char* phone;
    const char* android;
    bool off;
  };
  // Only the exact lower-case "off" switches the feature off through ZOLVA_PHONE; "OFF" leaves it
  // on. A null pointer stands for an unset variable.
  const Case cases[] = {
      {nullptr, nullptr, false}, {"off", nullptr, true}, {"OFF", nullptr, false},
      {"on", nullptr, false},    {nullptr, "1", true},   {nullptr, "0", false},
  };
  for (const Case& c : cases) {
    if (c.phone) setenv("ZOLVA_PHONE", c.phone, 1);
    else unsetenv("ZOLVA_PHONE");
    if (c.android) setenv("ZOLVA_ANDROID", c.android, 1);
    else unsetenv("ZOLVA_ANDROID");
    EXPECT_EQ(phone_feature_off(), c.off) << (c.phone ? c.phone : "-") << " " << (c.android ? c.android : "-");
  }
  // TearDown does not clear these two, so the test does it itself.
  unsetenv("ZOLVA_PHONE");
  unsetenv("ZOLVA_ANDROID");
}

}  // namespace
