// The site checker's reference handling: normalisation, origins, local
// hosts, resolution against a page, URLs in CSS, kinds by extension, page
// text decoding and the worker pool.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tools/vevazizov_master/site/site.h"

namespace {

using namespace vevazizov::master_sitecheck;

TEST(SitecheckRefs, NormalizeOriginsAndLocalHosts) {
  // Default ports, port 0, user info and fragments are dropped, an empty path becomes a slash, and
  // existing escapes such as %7e stay as written. The last literal is split in two because the c
  // after \xbc would otherwise be read as another hex digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP://Example.COM", "http://example.com/"},
      {"http://example.com:80/a b?x=1 2#frag", "http://example.com/a%20b?x=1%202"},
      {"https://example.com:443/", "https://example.com/"},
      {"https://example.com:8443/%7e/", "https://example.com:8443/%7e/"},
      {"http://user:pw@host.test:0/p", "http://host.test/p"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://b\xc3\xbc" "cher.example/", "http://xn--bcher-kva.example/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize(in).value_or("<none>"), want) << in;
  // Another scheme, an empty host, a port above 65535 and an unclosed bracket each give no value
  // instead of an exception.
  for (const char* bad : {"ftp://x/", "mailto:a@b", "http:///x", "http://x:99999/", "http://[::1/"})
    EXPECT_FALSE(normalize(bad)) << bad;
  EXPECT_EQ(origin_of("http://a.b:81/x?y"), "http://a.b:81");
  for (const char* local : {"localhost", "127.0.0.1", "127.9.9.9", "[::1]", "0.0.0.0", "x.localhost", "pi.local",
                            "site.test", "LOCALHOST"})
    EXPECT_TRUE(is_local_host(local)) << local;
  for (const char* remote : {"", "example.com", "10.0.0.1", "localhost.example.com", "test"})
    EXPECT_FALSE(is_local_host(remote)) << remote;
}

TEST(SitecheckRefs, ResolveTable) {
  const std::string base = "http://h.test/dir/page.html";
  struct Case {
    std::optional<std::string> ref;
    std::string kind, url;
    // Absent and empty are different results: "other.html" has no fragment, while "other.html#"
    // has an empty one.
    std::optional<std::string> fragment;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "empty", "", std::nullopt},
      {" \t ", "empty", "", std::nullopt},
      {"java\nscript:void(0)", "js", "javascript:void(0)", std::nullopt},
      {"JavaScript:x", "js", "JavaScript:x", std::nullopt},
      {"mailto:a", "skip", "mailto:a", std::nullopt},
      {"tel:1", "skip", "tel:1", std::nullopt},
      {"data:,x", "skip", "data:,x", std::nullopt},
      {"ftp:x", "skip", "ftp:x", std::nullopt},
      {"file:///C:/x.html", "file", "file:///C:/x.html", std::nullopt},
      {"#top", "http", "http://h.test/dir/page.html", "top"},
      {"other.html#", "http", "http://h.test/dir/other.html", ""},
      {"other.html", "http", "http://h.test/dir/other.html", std::nullopt},
      {"//cdn.test/x.js", "http", "http://cdn.test/x.js", std::nullopt},
      {"../a b.png", "http", "http://h.test/a%20b.png", std::nullopt},
      {"http://:80/", "invalid", "http://:80/", std::nullopt},
  };
  for (const Case& c : cases) {
    const Resolved r = resolve(c.ref, base);
    EXPECT_EQ(r.kind, c.kind) << c.ref.value_or("<absent>");
    EXPECT_EQ(r.url, c.url) << c.ref.value_or("<absent>");
    EXPECT_EQ(r.fragment, c.fragment) << c.ref.value_or("<absent>");
  }
  // An unclosed bracket throws, unlike the port without a host in the table above, which comes
  // back as kind "invalid" with its text unchanged.
  EXPECT_THROW(resolve(std::string("http://[x/"), base), vove::PyErr);
}

TEST(SitecheckRefs, CssUrlsAndKinds) {
  struct Want {
    std::string url;
    int64_t line;
    std::string kind;
  };
  // Compares every URL found with its zero-based line and its kind. The size assertion keeps the
  // loop inside both vectors; when it fails it returns from this lambda only, so the later calls
  // still run.
  auto check = [](const std::string& css, const std::vector<Want>& want) {
    const std::vector<CssUrl> got = css_urls(css);
    ASSERT_EQ(got.size(), want.size()) << css;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].url, want[i].url) << css;
      EXPECT_EQ(got[i].line, want[i].line) << css;
      EXPECT_EQ(got[i].kind, want[i].kind) << css;
    }
  };
  check("a{background:url( 'x.png' )}", {{"x.png", 0, "img"}});
  // Fragments, data: and about: URLs, var() and an empty url() name nothing to fetch, so no entry
  // is expected.
  check("url(#mask) url(data:image/png;base64,xx) url(about:blank) url(var(--x)) url()", {});
  check("/* url(a.png) */ b{background:URL(b.gif)}", {{"b.gif", 0, "img"}});
  // A comment that is never closed does not hide the text after it, unlike the closed one in the
  // case above.
  check("/* open url(a.png)", {{"a.png", 0, "img"}});
  // Being the target of an @import makes this css although it has no extension. The same name in a
  // background falls back to "other".
  check("@import url(theme)", {{"theme", 0, "css"}});
  check("a{background:url(theme)}", {{"theme", 0, "other"}});
  check("@import 'b.css';\n@import \"c.css\";", {{"b.css", 0, "css"}, {"c.css", 1, "css"}});
  check("\n\na{background:url(x.png)}", {{"x.png", 2, "img"}});
  check("/* a\nb */\n@font-face{src:url(\"f.woff2\")}", {{"f.woff2", 2, "font"}});
  EXPECT_EQ(kind_from_ext("/f/A.WOFF2?x=1", "other"), "font");
  // A name that is only a dot and letters has no extension, and in the next case only the last
  // extension, .map, is looked at.
  EXPECT_EQ(kind_from_ext("/.svg", "other"), "other");
  EXPECT_EQ(kind_from_ext("/x.js.map", "other"), "other");
  EXPECT_EQ(kind_from_ext("/app.mjs", "other"), "js");
  EXPECT_EQ(kind_from_ext("/clip.webm", "other"), "media");
  EXPECT_EQ(url_ext("/a.png?v=2#x"), ".png");
  EXPECT_EQ(url_ext("/download"), "");
}

TEST(SitecheckRefs, PageTextDecoding) {
  // Codec names are lowered and trimmed, and a run of other punctuation turns into one underscore.
  // Dots survive, as in x3.4.
  EXPECT_EQ(codec_key("ISO-8859-1"), "iso_8859_1");
  EXPECT_EQ(codec_key(" Windows--1252 "), "windows_1252");
  EXPECT_EQ(codec_key("ANSI_X3.4-1968"), "ansi_x3.4_1968");
  EXPECT_EQ(codec_key("ISO_646.irv:1991"), "iso_646.irv_1991");
  EXPECT_EQ(codec_key("UTF-8"), "utf_8");
  const std::string bom = "\xEF\xBB\xBF\xC3\xA9";
  // The byte order mark beats the charset passed in: the text is kept as UTF-8, mark included, and
  // the accented letter is not decoded as two Latin-1 characters.
  EXPECT_EQ(decode_html(bom, "iso-8859-1"), bom);
  EXPECT_EQ(decode_html("", ""), "");
  const std::string cp = "<meta charset=\"windows-1252\">\x80\x81";
  // 0x80 is the euro sign in windows-1252, while 0x81 has no character there and becomes U+FFFD.
  EXPECT_EQ(decode_html(cp, ""), "<meta charset=\"windows-1252\">\xE2\x82\xAC\xEF\xBF\xBD");
  const std::string equiv = "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; Charset=ISO-8859-1\">\xE9";
  // Everything before the last byte is ASCII and keeps its length, so the decoded letter starts at
  // size() - 1.
  EXPECT_EQ(decode_html(equiv, "").substr(equiv.size() - 1), "\xC3\xA9");
  // The meta tag comes after 4100 spaces, too far into the page to be noticed, so the lone 0xE9 is
  // read as UTF-8 and replaced.
  const std::string late = std::string(4100, ' ') + "<meta charset=latin1>\xE9";
  EXPECT_EQ(decode_html(late, "").substr(late.size() - 1), "\xEF\xBF\xBD");
  // The charset passed in wins over the meta tag. The tag is 21 characters long, so substr(21) is
  // just the decoded last byte.
  EXPECT_EQ(decode_html("<meta charset=latin1>\xE9", "utf-8").substr(21), "\xEF\xBF\xBD");
  EXPECT_EQ(decode_bytes("\xE9", "us-ascii"), "\xEF\xBF\xBD");
  for (const char* name : {"latin1", "L1", "ISO_8859-1"}) EXPECT_EQ(decode_bytes("\xE9", name), "\xC3\xA9") << name;
  EXPECT_EQ(decode_html("<meta charset=utf-8;>\xC3\xA9", ""), "<meta charset=utf-8;>\xC3\xA9");
  // No UTF-16 decoding takes place: the two bytes come out as two replacement characters instead
  // of being taken as a byte order mark.
  EXPECT_EQ(decode_bytes("\xFF\xFE", "utf-16"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(SitecheckRefs, WorkerPoolKeepsItemOrder) {
  std::vector<std::string> items;
  for (int i = 0; i < 500; ++i) items.push_back(std::to_string(i));
  // Atomic because the callback runs on several workers at once. A final count of 500 together
  // with the ordered results shows one call for each item.
  std::atomic<int> calls{0};
  const std::vector<Result> out = parallel(7, items, [&](const std::string& s) {
    ++calls;
    Result r;
    r.url = s;
    return r;
  });
  ASSERT_EQ(out.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(out[i].url, items[i]);
  EXPECT_EQ(calls.load(), 500);
  EXPECT_TRUE(parallel(3, {}, [](const std::string&) { return Result(); }).empty());
}

// Writes the low n bytes of v, highest first, for the PNG, JPEG and AVIF samples: be(600, 2) is
// 0x02 0x58.
std::string be(uint32_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
// The same with the lowest byte first, as GIF and WebP store numbers: le(320, 2) is 0x40 0x01.
std::string le(uint32_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

TEST(SitecheckImages, PixelSizesFromHeaders) {
  using Size = std::optional<std::pair<int64_t, int64_t>>;
  const std::string png = std::string("\x89PNG\r\n\x1a\n") + be(13, 4) + "IHDR" + be(4000, 4) + be(10, 4);
  EXPECT_EQ(image_size(png), Size({4000, 10}));
  // Twenty bytes end right after the width (8 + 4 + 4 + 4), so the height is missing and no size
  // is given.
  EXPECT_EQ(image_size(png.substr(0, 20)), Size());
  EXPECT_EQ(image_size("GIF89a" + le(320, 2) + le(200, 2)), Size({320, 200}));
  // JPEG: APP0 segment, a fill byte, then a progressive start of frame.
  const std::string jpeg = std::string("\xFF\xD8") + "\xFF\xE0" + be(16, 2) + std::string(14, 'j') + "\xFF\xFF\xC2" +
                           be(17, 2) + "\x08" + be(600, 2) + be(800, 2) + std::string(12, 0);
  // A JPEG frame header holds the height before the width, so 600 then 800 reads as 800x600. The
  // APP0 length of 16 counts its own two bytes, hence the 14 bytes of filler.
  EXPECT_EQ(image_size(jpeg), Size({800, 600}));
  // The cut falls right after the APP0 segment (2 + 2 + 2 + 14), before any frame header.
  EXPECT_EQ(image_size(jpeg.substr(0, 20)), Size());
  const std::string riff = "RIFF" + le(100, 4) + "WEBP";
  // The low 14 bits are the width and the top two are a scaling hint, so 0xC000 | 640 must still
  // read as 640.
  std::string lossy = riff + "VP8 " + std::string(7, 0) + "\x9D\x01\x2A" + le(0xC000 | 640, 2) + le(480, 2);
  EXPECT_EQ(image_size(lossy), Size({640, 480}));
  std::string lossless = riff + "VP8L" + std::string(4, 0) + "\x2F" + le(0, 4) + std::string(5, 0);
  // Lossless WebP stores each side minus one, so all-zero bits mean 1x1. The extended form below
  // does the same in three bytes: 1919 becomes 1920.
  EXPECT_EQ(image_size(lossless), Size({1, 1}));
  std::string extended = riff + "VP8X" + std::string(8, 0) + le(1919, 3) + le(1079, 3);
  EXPECT_EQ(image_size(extended), Size({1920, 1080}));
  const std::string avif = be(24, 4) + "ftypavif" + std::string(12, 0) + "ispe" + be(0, 4) + be(1200, 4) + be(630, 4);
  EXPECT_EQ(image_size(avif), Size({1200, 630}));
  // One byte short cuts into the height, and the whole size is given up instead of a partial one
  // being returned.
  EXPECT_EQ(image_size(avif.substr(0, avif.size() - 1)), Size());
  EXPECT_EQ(image_size("<svg xmlns='http://www.w3.org/2000/svg'/>"), Size());
  EXPECT_EQ(image_size(""), Size());
  EXPECT_EQ(image_size("\xFF"), Size());
}

}  // namespace
