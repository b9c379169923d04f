// Output buffers and their event streams, over in-process socket pairs.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "runtime/base64.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "sse_client.h"

namespace {

using ide_test::SseStream;

// Checks that an output buffer keeps the newest 400000 bytes under absolute offsets, and that a
// stream can start from any offset, follow live output and finish with the exit status. Served
// runs stream_buffer on its own thread at one end of a socket pair while the test reads events at
// the other. The test fills the buffer with append and marks its end with finish, before or during
// the stream. The buffer must be declared before the Served that uses it, since the thread holds a
// reference to it.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // Each row of 26 holds every letter once and the next row is shifted by one, so the text repeats
  // only after 676 bytes. Data taken from a slightly wrong offset therefore doesn't match. A byte
  // depends only on its index, so a shorter pattern is the start of a longer one.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// A stream served on one end of a socket pair by its own thread, read on the
// other end by the test.
struct Served {
  int fds[2] = {-1, -1};
  std::future<void> done;
  std::unique_ptr<SseStream> client;
  Served(OutBuffer& buf, uint64_t from, std::atomic<int64_t>* last_seen = nullptr) {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    // Captured by value, so the thread owns this descriptor and closes it when the stream ends,
    // which is how the client sees the close.
    int server_fd = fds[1];
    done = std::async(std::launch::async, [&buf, from, last_seen, server_fd] {
      stream_buffer(server_fd, buf, from, last_seen);
      close(server_fd);
    });
    client = std::make_unique<SseStream>(fds[0]);
  }
  ~Served() {
    client.reset();  // closes the client's end, which ends a waiting stream
    // Waits for the thread, which still uses the buffer and last_seen, before the test can destroy
    // them.
    if (done.valid()) done.wait();
  }
  // With 0 this only asks for the present state and doesn't wait.
  bool ended_within(int ms) { return done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready; }
};

// The fields are set under the buffer's mutex and then announced, so a waiting stream wakes and
// sees the end together with its code and note.
void finish(OutBuffer& buf, int code, const std::string& note = "") {
  std::lock_guard<std::mutex> lock(buf.mutex);
  buf.done = true;
  buf.code = code;
  buf.note = note;
  buf.cv.notify_all();
}

TEST(B64enc, Rfc4648Vectors) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      {"\xfb\xef\xbe", "++++"},
      {"\xff\xff\xff\xff", "/////w=="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vove::b64::encode(c.in), c.out) << c.in;
    // The round trip also tests b64dec, which later tests use to read the stream.
    EXPECT_EQ(ide_test::b64dec(vove::b64::encode(c.in)), c.in);
  }
}

TEST(OutBufferTest, KeepsTheNewestBytesWithAbsoluteOffsets) {
  struct Case {
    std::vector<size_t> pieces;
    uint64_t base;
    size_t kept;
  } cases[] = {
      {{10}, 0, 10},
      {{400000}, 0, 400000},
      {{400001}, 1, 400000},
      {{1000000}, 600000, 400000},
      {{300000, 300000, 400000}, 600000, 400000},
      {{399999, 2}, 1, 400000},
  };
  for (const Case& c : cases) {
    OutBuffer buf;
    std::string all;
    for (size_t n : c.pieces) {
      // Cuts the next n bytes out of the longer pattern, so that the pieces joined together are
      // one continuous pattern.
      std::string piece = pattern(all.size() + n).substr(all.size());
      buf.append(piece.data(), piece.size());
      all += piece;
    }
    // The base is the offset of the first byte still kept, the total minus 400000. Pieces of
    // 399999 and 2 bytes make 400001, so one byte is dropped and the base is 1.
    EXPECT_EQ(buf.base, c.base);
    EXPECT_EQ(buf.data.size(), c.kept);
    EXPECT_EQ(buf.data, all.substr(all.size() - c.kept));
  }
}

TEST(StreamBuffer, ResumesFromAnyOffsetAndEndsWithTheExitStatus) {
  OutBuffer buf;
  const std::string all = pattern(1000000);
  // Only the offsets from 600000 to 1000000 are still held after this.
  buf.append(all.data(), all.size());
  finish(buf, 3);
  struct Case {
    // "o" is the offset after the chunk, which is where a client would resume. From 0 the stream
    // starts at 600000 and sends at most 65536 bytes, so the first "o" is 665536.
    uint64_t from;
    uint64_t first_offset;  // "o" of the first chunk; 0 when only the end event comes
    size_t first_size;
  } cases[] = {
      {0, 665536, 65536},           // bytes before the kept tail are skipped
      {600000, 665536, 65536},
      {999990, 1000000, 10},
      {1000000, 0, 0},              // at the end: only the end event
      {5000000, 0, 0},              // beyond the end of an ended producer
  };
  for (const Case& c : cases) {
    Served s(buf, c.from);
    Json ev;
    ASSERT_EQ(s.client->next(ev), SseStream::Event) << c.from;
    EXPECT_EQ(s.client->head, std::string(kSseHead)) << c.from;
    EXPECT_EQ(s.client->head.size(), 167u);
    // With first_offset 0 the event already read is the end event, and it goes straight to the
    // last check.
    if (c.first_offset) {
      EXPECT_EQ(ev.get("o")->as_number(), static_cast<double>(c.first_offset)) << c.from;
      std::string d = ide_test::b64dec(get_string(ev, "d"));
      EXPECT_EQ(d.size(), c.first_size);
      EXPECT_EQ(d, all.substr(c.first_offset - c.first_size, c.first_size));
      // The rest follows up to the end, then the end event.
      auto f = ide_test::follow(*s.client, c.first_offset, nullptr);
      EXPECT_TRUE(f.offsets_consistent);
      EXPECT_EQ(d + f.output, all.substr(c.first_offset - c.first_size));
      ASSERT_TRUE(f.ended);
      ev = f.end;
    }
    EXPECT_EQ(dump_json(ev), "{\"exit\":3}") << c.from;
    EXPECT_TRUE(s.ended_within(5000));
  }
}

TEST(StreamBuffer, EndEventCarriesTheNoteOnlyWhenThereIsOne) {
  struct Case {
    int code;
    std::string note;
    std::string event;
  } cases[] = {
      {0, "", "{\"exit\":0}"},
      {-1, "", "{\"exit\":-1}"},
      {-1, "Terminated", "{\"exit\":-1,\"note\":\"Terminated\"}"},
  };
  // The buffer is finished before the stream starts and has no output, so the end event is the
  // first to arrive.
  for (const Case& c : cases) {
    OutBuffer buf;
    finish(buf, c.code, c.note);
    Served s(buf, 0);
    Json ev;
    ASSERT_EQ(s.client->next(ev), SseStream::Event);
    EXPECT_EQ(dump_json(ev), c.event);
  }
}

TEST(StreamBuffer, FollowsLiveOutputAndRefreshesLastSeen) {
  OutBuffer buf;
  std::atomic<int64_t> last_seen{0};
  // The stream starts on an empty buffer, so the lines reach it while it is waiting or sending.
  Served s(buf, 0, &last_seen);
  std::thread producer([&] {
    for (int i = 0; i < 5; ++i) {
      std::string line = "line " + std::to_string(i) + "\n";
      buf.append(line.data(), line.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    finish(buf, 0);
  });
  auto f = ide_test::follow(*s.client, 0, nullptr);
  producer.join();
  EXPECT_EQ(f.output, "line 0\nline 1\nline 2\nline 3\nline 4\n");
  // Five lines of seven bytes: the last offset is 35, the same as the length of the text.
  EXPECT_EQ(f.last_offset, f.output.size());
  EXPECT_TRUE(f.ended);
  EXPECT_TRUE(f.closed);
  // It started at 0, so a recent value can only come from the running stream.
  EXPECT_GE(last_seen.load(), mono_seconds() - 5);
}

TEST(StreamBuffer, OffsetsBeyondThirtyTwoBits) {
  OutBuffer buf;
  // Three billion is past the largest signed 32-bit number, 2147483647. "xyz" then covers
  // 3000000000 to 3000000002; starting one byte in gives "yz" and the end offset 3000000003.
  buf.base = 3000000000ULL;  // as after a long chatty run
  buf.append("xyz", 3);
  finish(buf, 0);
  Served s(buf, 3000000001ULL);
  Json ev;
  ASSERT_EQ(s.client->next(ev), SseStream::Event);
  EXPECT_EQ(dump_json(ev), "{\"d\":\"" + vove::b64::encode("yz") + "\",\"o\":3000000003}");
}

TEST(StreamBuffer, WaitsForOutputBeyondTheEndOffset) {
  OutBuffer buf;
  buf.append("abc", 3);
  // Two bytes past the end of a buffer still in use: the stream waits. For a finished buffer the
  // same position brings the end event at once.
  Served s(buf, 5);
  Json ev;
  EXPECT_EQ(s.client->next(ev, 600), SseStream::Timeout);
  buf.append("defgh", 5);
  ASSERT_EQ(s.client->next(ev), SseStream::Event);
  // The buffer now holds eight bytes. Those before offset 5 are left out, so "de" is never sent.
  EXPECT_EQ(dump_json(ev), "{\"d\":\"" + vove::b64::encode("fgh") + "\",\"o\":8}");
}

TEST(StreamBuffer, ClientCloseEndsAQuietStream) {
  OutBuffer buf;
  Served s(buf, 0);
  Json ev;
  // No output and no end, so nothing arrives, yet the stream has to stay open.
  EXPECT_EQ(s.client->next(ev, 500), SseStream::Timeout);
  EXPECT_FALSE(s.ended_within(0));
  // Bytes the client sends are ignored and do not hide its close.
  ASSERT_EQ(send(s.client->fd, "hello", 5, MSG_NOSIGNAL), 5);
  EXPECT_FALSE(s.ended_within(900));
  s.client->close_now();
  EXPECT_TRUE(s.ended_within(5000));
}

TEST(StreamBuffer, PingsAfterFifteenQuietSeconds) {
  OutBuffer buf;
  Served s(buf, 0);
  Json ev;
  // Nothing in the first 14 seconds, a ping soon after 15.
  EXPECT_EQ(s.client->next(ev, 14000), SseStream::Timeout);
  // The wait allows for up to 17 seconds in all, so a ping that is a little late still passes.
  EXPECT_EQ(s.client->next(ev, 3000), SseStream::Ping);
  buf.append("x", 1);
  ASSERT_EQ(s.client->next(ev), SseStream::Event);
  EXPECT_EQ(s.client->raw.substr(0, 8), ": ping\n\n");
  // The ping doesn't count as output: the first byte still ends at offset 1.
  EXPECT_EQ(dump_json(ev), "{\"d\":\"eA==\",\"o\":1}");
}

}  // namespace
