// A bounds-checked LZO1X block decoder: it never reads past the input, never
// writes at or past the expected length, and names every failure in a short
// text instead of trusting the stream.
#include <cstring>

#include "tools/vevazizov_modder/archives/archives.h"

namespace vevazizov::modder::upk {

namespace {

// Copies a match of len bytes from dist bytes back. Overlapping sources repeat
// (distance 1 fills a run), so only far sources may be copied in blocks.
inline void copy_match(char* out, std::size_t op, std::size_t dist, std::size_t len) {
  // The caller must have checked that dist is at most op and that len bytes fit. With dist 3 and
  // len 7, a preceding abc grows by abcabca.
  char* d = out + op;
  const char* s = d - dist;
  if (dist >= 8) {
    // Eight bytes at a time never read a byte this copy has yet to write.
    while (len >= 8) {
      std::memcpy(d, s, 8);
      d += 8;
      s += 8;
      len -= 8;
    }
  }
  while (len--) *d++ = *s++;
}

}  // namespace

bool lzo1x_decode(const unsigned char* ip, std::size_t n, char* o, std::size_t out_len, std::size_t& produced,
                  std::string& err) {
  // Only an early end marker changes this, so a caller can tell a short stream from other failures
  // by comparing lengths.
  produced = out_len;
  // Must come first, as ip[0] is read below without another check.
  if (n == 0) {
    err = "empty input";
    return false;
  }
  std::size_t i = 0;
  std::size_t op = 0;
  auto fail = [&](const char* text) {
    err = text;
    return false;
  };
  // Reads a length extension: each 0 byte adds 255, the first other byte ends it.
  auto extension = [&](std::size_t base, std::size_t& len) {
    if (i >= n) return false;
    std::size_t zeros = 0;
    while (ip[i] == 0) {
      ++zeros;
      if (++i >= n) return false;
    }
    // With base 18, the bytes 00 00 05 give 18 + 510 + 5 = 533.
    len = base + 255 * zeros + ip[i++];
    return true;
  };

  // LITERAL and AFTER_LITERAL fetch their own instruction byte, MATCH expects it in t, and TAIL
  // copies s bytes and then fetches one for MATCH.
  enum Step { LITERAL, AFTER_LITERAL, MATCH, TAIL } step = LITERAL;
  unsigned t = 0;
  std::size_t s = 0;
  // A first byte of 18 or more is an opening literal run: 21 means 4 bytes. Runs of 1 to 3 go
  // through TAIL, so the next instruction is read as a match.
  if (ip[0] >= 18) {
    t = ip[0] - 17u;
    i = 1;
    if (t < 4) {
      s = t;
      step = TAIL;
    } else {
      if (t > n - 1 || t > out_len) return fail("input overrun");
      std::memcpy(o, ip + 1, t);
      op = t;
      i = 1 + t;
      step = AFTER_LITERAL;
    }
  }

  for (;;) {
    switch (step) {
      case LITERAL: {
        if (i >= n) return fail("input overrun");
        t = ip[i++];
        if (t >= 16) {
          step = MATCH;
          break;
        }
        std::size_t len = t + 3;
        if (t == 0 && !extension(18, len)) return fail("input overrun");
        // Both i <= n and op <= out_len hold throughout, so testing by subtraction cannot wrap,
        // whatever the length.
        if (n - i < len || out_len - op < len) return fail("input/output overrun");
        std::memcpy(o + op, ip + i, len);
        op += len;
        i += len;
        step = AFTER_LITERAL;
        break;
      }
      case AFTER_LITERAL: {
        if (i >= n) return fail("input overrun");
        t = ip[i];
        if (t >= 16) {
          ++i;
          step = MATCH;
          break;
        }
        if (n - i < 2) return fail("input overrun");
        // After a literal run a byte below 16 is a 3-byte match at distance 2049 to 3072.
        const std::size_t dist = 2049 + (t >> 2) + 4 * std::size_t(ip[i + 1]);
        i += 2;
        if (dist > op || out_len - op < 3) return fail("lookbehind overrun");
        copy_match(o, op, dist, 3);
        op += 3;
        s = ip[i - 2] & 3u;
        step = s ? TAIL : LITERAL;
        break;
      }
      case MATCH: {
        std::size_t len = 0;
        std::size_t dist = 0;
        bool short_form = false;
        if (t >= 64) {
          if (i >= n) return fail("input overrun");
          // Lengths 3 to 8, distances 1 to 2048: t = 109 followed by 2 copies 4 bytes from 1 + 3 +
          // 16 = 20 back.
          len = (t >> 5) + 1;
          dist = 1 + ((t >> 2) & 7) + 8 * std::size_t(ip[i++]);
        } else if (t >= 32) {
          len = t & 31;
          if (len == 0 && !extension(31, len)) return fail("input overrun");
          len += 2;
          if (n - i < 2) return fail("input overrun");
          // The low two bits of the first distance byte are left out here; they hold the count of
          // trailing literals.
          dist = 1 + ((ip[i] >> 2) | (std::size_t(ip[i + 1]) << 6));
          i += 2;
        } else if (t >= 16) {
          len = t & 7;
          if (len == 0 && !extension(7, len)) return fail("input overrun");
          len += 2;
          if (n - i < 2) return fail("input overrun");
          const std::size_t d = (ip[i] >> 2) | (std::size_t(ip[i + 1]) << 6);
          i += 2;
          // Distance bits of zero without the high bit mark the end of the stream, not a match.
          if ((t & 8) == 0 && d == 0) {
            if (op != out_len) {
              err = "decompressed " + std::to_string(op) + " bytes, expected " + std::to_string(out_len);
              produced = op;
              return false;
            }
            // Still a success: err is only a note that bytes follow the end marker.
            if (i < n) err = "input not consumed";
            return true;
          }
          // The high bit adds another 16384, so distances run from 16385 to 49151.
          dist = 16384 + (std::size_t(t & 8) << 11) + d;
        } else {
          // Only TAIL can bring a byte below 16 here; it means a 2-byte match at distance 1 to
          // 1024.
          if (i >= n) return fail("input overrun");
          len = 2;
          dist = 1 + (t >> 2) + 4 * std::size_t(ip[i++]);
          short_form = true;
        }
        if (dist > op || out_len - op < len)
          return fail(short_form ? "lookbehind overrun" : "lookbehind or output overrun");
        copy_match(o, op, dist, len);
        op += len;
        // One distance byte was read in the shortest forms, so i - 2 is the instruction itself; in
        // the others it is the first of two distance bytes. Either way its low two bits count the
        // literals that follow.
        s = ip[i - 2] & 3u;
        step = s ? TAIL : LITERAL;
        break;
      }
      case TAIL: {
        if (n - i < s || out_len - op < s) return fail("input/output overrun");
        std::memcpy(o + op, ip + i, s);
        op += s;
        i += s;
        // The input may not stop after the literals, because a stream has to close with the end
        // marker.
        if (i >= n) return fail("input overrun");
        t = ip[i++];
        step = MATCH;
        break;
      }
    }
  }
}

bool lzo1x_decompress(const std::string& in, std::string& out, std::size_t out_len, std::string& err) {
  out.assign(out_len, '\0');
  std::size_t produced = out_len;
  const bool ok = lzo1x_decode(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data(), out_len,
                               produced, err);
  // Shortens the buffer after an early end; after other failures it keeps its full length, with
  // zeros where nothing was written.
  out.resize(produced);
  return ok;
}

}  // namespace vevazizov::modder::upk
