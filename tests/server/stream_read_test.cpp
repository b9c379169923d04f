// Reading a provider's event stream and re-emitting it as chat events.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "server/base/base.h"
#include "server/llm/llm.h"
#include "socket_pair.h"

namespace {

using test_sockets::Pair;

// The progress clock starts now. Left at its default it would lie far in the past, and a stall
// limit would fire on the first check. The socket is only borrowed from the Pair, which must
// outlive the state.
StreamState state_for(int sock, const std::string& notice = "") {
  StreamState s;
  s.sock = sock;
  s.pending_notice = notice;
  s.last_progress = std::chrono::steady_clock::now();
  return s;
}

// The framing the client receives: one data line, then a blank line that ends the event.
std::string sse(const std::string& json) { return "data: " + json + "\n\n"; }

// Each case gets a fresh socket pair and state, feeds whole lines without their line feed, and
// compares everything the client received as well as the recorded error.
TEST(StreamLine, ChunksBecomeEvents) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string events;
    std::string error;
  };
  const std::string hi = R"({"choices":[{"delta":{"content":"Hi"}}]})";
  // Three rules show in the table. Content beats reasoning in the same delta. The presence of
  // reasoning_content decides, not its value, so an empty one still hides reasoning. An error is
  // taken from a string or from a string "message"; any other shape, null included, gets the fixed
  // sentence, and the choices beside it are ignored.
  const Case cases[] = {
      {"ignored lines", {"data: [DONE]", "data:", ": keep-alive", "event: x", "data: {bad", "data: 5", "data: []"}, "", ""},
      {"no space after data:", {"data:" + hi}, sse(R"({"delta":"Hi"})"), ""},
      {"carriage return", {"data: " + hi + "\r"}, sse(R"({"delta":"Hi"})"), ""},
      {"content wins over reasoning",
       {R"(data: {"choices":[{"delta":{"content":"Hi","reasoning":"x"}}]})"}, sse(R"({"delta":"Hi"})"), ""},
      {"reasoning_content before reasoning",
       {R"(data: {"choices":[{"delta":{"reasoning_content":"a","reasoning":"b"}}]})"}, sse(R"({"thinking":"a"})"), ""},
      {"empty reasoning_content hides reasoning",
       {R"(data: {"choices":[{"delta":{"reasoning_content":"","reasoning":"b"}}]})"}, "", ""},
      {"reasoning after the answer is dropped",
       {"data: " + hi, R"(data: {"choices":[{"delta":{"reasoning":"late"}}]})"}, sse(R"({"delta":"Hi"})"), ""},
      {"no choices or delta", {R"(data: {"choices":[]})", R"(data: {"choices":[{}]})", R"(data: {"x":1})"}, "", ""},
      {"error message", {R"(data: {"error":{"message":"quota exceeded"}})"}, "", "quota exceeded"},
      {"error string", {R"(data: {"error":"bad"})"}, "", "bad"},
      {"error object without message", {R"(data: {"error":{"code":5}})"}, "", "The model reported an error."},
      {"error number", {R"(data: {"error":5})"}, "", "The model reported an error."},
      {"error null", {R"(data: {"error":null})"}, "", "The model reported an error."},
      {"error message not a string", {R"(data: {"error":{"message":7}})"}, "", "The model reported an error."},
      {"error chunk with choices writes nothing",
       {R"(data: {"error":"e","choices":[{"delta":{"content":"Hi"}}]})"}, "", "e"},
  };
  for (const Case& c : cases) {
    Pair p;
    StreamState s = state_for(p.server);
    for (const std::string& line : c.lines) process_stream_line(s, line);
    EXPECT_EQ(p.drain(), c.events) << c.what;
    EXPECT_EQ(s.error, c.error) << c.what;
  }
}

// Thinking goes out at once and leaves the notice waiting. The first delta releases it, and it is
// then cleared, so the second delta goes out alone.
TEST(StreamLine, PendingNoticeGoesRightBeforeTheFirstDelta) {
  Pair p;
  StreamState s = state_for(p.server, "Switched to B");
  process_stream_line(s, R"(data: {"choices":[{"delta":{"reasoning":"hmm"}}]})");
  process_stream_line(s, R"(data: {"choices":[{"delta":{"content":"A"}}]})");
  process_stream_line(s, R"(data: {"choices":[{"delta":{"content":"B"}}]})");
  EXPECT_EQ(p.drain(), sse(R"({"thinking":"hmm"})") + sse(R"({"notice":"Switched to B"})") +
                           sse(R"({"delta":"A"})") + sse(R"({"delta":"B"})"));
  EXPECT_TRUE(s.started);
  EXPECT_TRUE(s.thought);
  EXPECT_EQ(s.text, "AB");
  EXPECT_TRUE(s.pending_notice.empty());
}

// The total is checked before a piece is written, not after. The third piece starts at 50,000,
// still under the limit, and brings the total to 75,000; the fourth finds the limit passed and is
// neither sent nor counted.
TEST(StreamLine, ThinkingStopsAfterSixtyThousandBytesButCountsAsProgress) {
  Pair p;
  StreamState s = state_for(p.server);
  const std::string piece(25000, 'r');
  const std::string line = R"(data: {"choices":[{"delta":{"reasoning":")" + piece + R"("}}]})";
  size_t events = 0;
  for (int i = 0; i < 4; ++i) {
    // Set back to the clock's zero so that an update by this one line can be seen. The dropped
    // fourth piece must update it too, or a model that thinks for long would count as stalled.
    s.last_progress = std::chrono::steady_clock::time_point{};
    process_stream_line(s, line);
    EXPECT_NE(s.last_progress, std::chrono::steady_clock::time_point{}) << i;
    const std::string out = p.drain();
    if (!out.empty()) ++events;
  }
  // 25,000 + 25,000 + 25,000 (the piece that crosses 60,000 is written whole).
  EXPECT_EQ(events, 3u);
  EXPECT_EQ(s.thinking_total, 75000u);
}

TEST(StreamWrite, SplitsLinesAcrossWritesAndKeepsTheRawStart) {
  Pair p;
  StreamState s = state_for(p.server);
  const std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"He\"}}]}\r\n\r\n"
                           "data: {\"choices\":[{\"delta\":{\"content\":\"llo\"}}]}\n\ndata: [DONE]\n\n";
  // Every split point: the chunk is processed once, when its line feed arrives.
  for (size_t cut = 0; cut <= body.size(); cut += 7) {
    // The cut moves on by seven bytes each time. At 0 the first write is empty, and taking all of
    // it means returning 0. Each round needs a new state, since text and raw only grow.
    StreamState t = state_for(p.server);
    std::string a = body.substr(0, cut), b = body.substr(cut);
    EXPECT_EQ(stream_write(a.data(), 1, a.size(), &t), a.size());
    EXPECT_EQ(stream_write(b.data(), 1, b.size(), &t), b.size());
    EXPECT_EQ(t.text, "Hello") << cut;
    EXPECT_EQ(t.raw, body);
    // Every line ends in a line feed, so nothing may be left waiting.
    EXPECT_TRUE(t.line.empty());
    p.drain();
  }
  std::string big(20000, 'x');
  // 20,000 bytes without a line feed: raw stops at 8192, while the unfinished line is kept whole,
  // because it could still be completed.
  stream_write(big.data(), 1, big.size(), &s);
  EXPECT_EQ(s.raw.size(), 8192u);
  EXPECT_EQ(s.line.size(), 20000u);
}

// One write carries several complete lines and the start of another. What it produces must reach
// the client in order before the call returns, with the unfinished part held back.
TEST(StreamWrite, EventsOfOneChunkGoOutInOrderAsSendSseWritesThem) {
  Pair p;
  StreamState s = state_for(p.server, "Switched to B");
  auto chunk = [](const char* key, const std::string& text) {
    Json delta{JsonObject{}};
    delta[key] = text;
    Json choice{JsonObject{}};
    choice["delta"] = delta;
    Json c{JsonObject{}};
    c["choices"] = JsonArray{choice};
    return "data: " + dump_json(c) + "\n\n";
  };
  auto event = [](const char* key, const std::string& text) {
    Json o{JsonObject{}};
    o[key] = text;
    return sse(dump_json(o));
  };
  // Quotes, a line feed, a tab, a two-byte UTF-8 letter and a control byte. All must come through
  // parsing and escaping unchanged; an unescaped line feed would break the event's single data
  // line.
  const std::string quoted = "a \"quote\"\n\ttab \xC3\xA9 \x01";
  std::string first = chunk("reasoning", "hmm") + chunk("content", quoted) + ": keep-alive\n\n" +
                      chunk("content", "B");
  const std::string last = chunk("content", "C");
  // The first ten bytes of the last chunk, up to {"ch. They wait in the state, and C appears only
  // after the second write completes the line.
  first += last.substr(0, 10);
  EXPECT_EQ(stream_write(first.data(), 1, first.size(), &s), first.size());
  EXPECT_EQ(p.drain(), event("thinking", "hmm") + event("notice", "Switched to B") + event("delta", quoted) +
                           event("delta", "B"));
  std::string rest = last.substr(10);
  EXPECT_EQ(stream_write(rest.data(), 1, rest.size(), &s), rest.size());
  EXPECT_EQ(p.drain(), event("delta", "C"));
  EXPECT_EQ(s.text, quoted + "BC");
  // No event text may stay buffered once a write has returned, as no later write is sure to come.
  EXPECT_TRUE(s.out.empty());
}

// The lines of a body fed to stream_write in pieces of the given sizes (0:
// the whole body at once; otherwise the sizes in turn, repeated), with what
// reached the client.
struct Fed {
  std::string events, text, rest;
  bool thought;
  size_t thinking_total;
};
// The sizes must not be zero, or the loop would never advance. The Pair and the state live only in
// here, so what the tests compare is copied into the result.
Fed feed_provider(const std::string& body, const std::vector<size_t>& sizes) {
  Pair p;
  StreamState s = state_for(p.server, "Switched to B");
  Fed f;
  // The client reads all along: one read may write more than a socket holds.
  std::thread client([&] {
    char buf[65536];
    // Ends when the server side is shut down and recv returns 0.
    for (ssize_t n; (n = recv(p.client, buf, sizeof buf, 0)) > 0;) f.events.append(buf, static_cast<size_t>(n));
  });
  size_t at = 0;
  for (size_t i = 0; at < body.size(); ++i) {
    // The last piece is cut to what is left. With no sizes given, the whole body goes in one step
    // and the loop ends.
    const size_t n = sizes.empty() ? body.size() : std::min(sizes[i % sizes.size()], body.size() - at);
    EXPECT_EQ(stream_write(const_cast<char*>(body.data() + at), 1, n, &s), n);
    at += n;
  }
  // Closes only the writing direction, so the client still reads what is in flight and then sees
  // the end. The join has to come before the result is returned, because the thread is still
  // appending to f.events until then.
  shutdown(p.server, SHUT_WR);
  client.join();
  f.text = s.text;
  f.rest = s.line;
  f.thought = s.thought;
  f.thinking_total = s.thinking_total;
  return f;
}

// The whole body in one write sets the reference. Every other way of cutting it must give the same
// events, text, leftover and thinking total, so batching may not change what the client sees.
TEST(StreamWrite, ManyLinesInOneReadGiveWhatTheyGiveOneByOne) {
  auto chunk = [](const char* key, const std::string& text) {
    // The value gets no quotes here because json_escape supplies them.
    return std::string(R"(data: {"choices":[{"delta":{")") + key + "\":" + json_escape(text) + "}}]}";
  };
  std::string body;
  std::vector<size_t> line_sizes;
  // The sizes noted here later serve as a plan that delivers exactly one line per write.
  auto add = [&](const std::string& line) {
    body += line;
    line_sizes.push_back(line.size());
  };
  // 300 pieces of at most 8 bytes stay far below the thinking limit, so none is dropped.
  for (int i = 0; i < 300; ++i) add(chunk("reasoning", "step " + std::to_string(i)) + "\n");
  add(": keep-alive\n");
  add("\n");
  // Every third line ends in a carriage return and a line feed, so some plans split between the
  // two.
  for (int i = 0; i < 3000; ++i) add(chunk("content", "w" + std::to_string(i) + " ") + (i % 3 ? "\n" : "\r\n"));
  // A line of real size, arriving in many reads.
  const std::string long_text(1 << 20, 'x');
  add(chunk("content", long_text) + "\n");
  add("data: [DONE]\n");
  // Has no line feed, so it must come back as the leftover and never as an event.
  add("data: {\"choices\":[{\"delta\":{\"content\":\"unfinished");

  const Fed whole = feed_provider(body, {});
  EXPECT_TRUE(whole.thought);
  EXPECT_EQ(whole.rest, "data: {\"choices\":[{\"delta\":{\"content\":\"unfinished");
  // The long text is the last content, so the answer must end right after it.
  EXPECT_EQ(whole.text.size(), whole.text.find(long_text) + long_text.size());
  EXPECT_EQ(whole.events.find("data: {\"thinking\":\"step 0\"}\n\n"), 0u);
  EXPECT_NE(whole.events.find("data: {\"notice\":\"Switched to B\"}\n\ndata: {\"delta\":\"w0 \"}\n\n"),
            std::string::npos);
  // Single bytes, an odd small size, a common block size, a mix of tiny and large reads, and one
  // line at a time.
  const std::vector<std::vector<size_t>> plans = {{1}, {7}, {4096}, {1, 300, 65536, 3}, line_sizes};
  for (const auto& plan : plans) {
    const Fed f = feed_provider(body, plan);
    EXPECT_EQ(f.events, whole.events) << plan[0];
    EXPECT_EQ(f.text, whole.text) << plan[0];
    EXPECT_EQ(f.rest, whole.rest) << plan[0];
    EXPECT_EQ(f.thought, whole.thought) << plan[0];
    EXPECT_EQ(f.thinking_total, whole.thinking_total) << plan[0];
  }
}

// 5 MiB arrive without a line feed. The limit must lie below that, yet above the 1 MiB line the
// previous test sends through. Once it is passed the write takes 0 bytes and the held line is
// released.
TEST(StreamWrite, AnEndlessLineStopsTheTransfer) {
  Pair p;
  StreamState s = state_for(p.server);
  std::string block(1 << 20, 'x');
  size_t taken = 0;
  for (int i = 0; i < 5; ++i) taken = stream_write(block.data(), 1, block.size(), &s);
  EXPECT_EQ(taken, 0u);
  EXPECT_TRUE(s.overflow);
  EXPECT_TRUE(s.line.empty());
}

// The first line yields a delta that cannot be sent. The write then reports 0 bytes taken, and
// neither the second line nor any leftover is kept.
TEST(StreamWrite, ClientGoneAbortsAndDropsTheRest) {
  Pair p;
  StreamState s = state_for(p.server);
  close(p.client);
  p.client = -1;
  std::string data = "data: {\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\ndata: more\n";
  EXPECT_EQ(stream_write(data.data(), 1, data.size(), &s), 0u);
  EXPECT_TRUE(s.gone);
  EXPECT_TRUE(s.line.empty());
}

// A result of 0 lets the transfer go on and 1 stops it; the flags tell which reason applied, and
// only one is set.
TEST(StreamProgress, ClientGoneAndStall) {
  {
    Pair p;
    StreamState s = state_for(p.server);
    s.stall_seconds = 5;
    EXPECT_EQ(stream_progress(&s, 0, 0, 0, 0), 0);
    // Bytes waiting from the client do not count as gone.
    ASSERT_EQ(send(p.client, "x", 1, 0), 1);
    EXPECT_EQ(stream_progress(&s, 0, 0, 0, 0), 0);
    // Six seconds without progress against a limit of five.
    s.last_progress = std::chrono::steady_clock::now() - std::chrono::seconds(6);
    EXPECT_EQ(stream_progress(&s, 0, 0, 0, 0), 1);
    EXPECT_TRUE(s.stalled);
    EXPECT_FALSE(s.gone);
  }
  {
    Pair p;
    StreamState s = state_for(p.server);
    s.stall_seconds = 0;  // no progress check
    s.last_progress = std::chrono::steady_clock::now() - std::chrono::hours(1);
    EXPECT_EQ(stream_progress(&s, 0, 0, 0, 0), 0);
    // The client closing only its sending side is enough to count as gone, although it could still
    // receive.
    shutdown(p.client, SHUT_WR);
    EXPECT_EQ(stream_progress(&s, 0, 0, 0, 0), 1);
    EXPECT_TRUE(s.gone);
    EXPECT_FALSE(s.stalled);
  }
}

// Two limits on two clocks: silence runs from the last byte of any kind, a stall from the last
// real progress.
TEST(StreamProgress, SilenceComesBeforeTheStallLimit) {
  Pair p;
  StreamState s = state_for(p.server);
  s.silence_seconds = 10;
  s.stall_seconds = 15;
  // Nine seconds is inside both limits, so the transfer goes on.
  s.last_byte = std::chrono::steady_clock::now() - std::chrono::seconds(9);
  s.last_progress = s.last_byte;
  EXPECT_EQ(stream_progress(&s, 0, 0, 0, 0), 0);
  // Keep-alive bytes end the silence but are no progress.
  std::string keep = ": keep-alive\n";
  // Moves last_byte to now, so the old silence no longer counts. Setting progress back 16 seconds,
  // past the limit of 15, then leaves the stall as the only reason to stop.
  stream_write(keep.data(), 1, keep.size(), &s);
  s.last_progress = std::chrono::steady_clock::now() - std::chrono::seconds(16);
  EXPECT_EQ(stream_progress(&s, 0, 0, 0, 0), 1);
  EXPECT_TRUE(s.stalled);
  EXPECT_FALSE(s.silent);
  StreamState quiet = state_for(p.server);
  quiet.silence_seconds = 10;
  quiet.stall_seconds = 15;
  // Exactly ten seconds is already enough, so the silence limit is inclusive. The progress time is
  // still fresh from state_for, so a stall cannot be the cause.
  quiet.last_byte = std::chrono::steady_clock::now() - std::chrono::seconds(10);
  EXPECT_EQ(stream_progress(&quiet, 0, 0, 0, 0), 1);
  EXPECT_TRUE(quiet.silent);
  EXPECT_FALSE(quiet.stalled);
}

// The notice is passed by reference and emptied once sent. A second call with the empty notice
// writes nothing and still succeeds, so calling it again does no harm. Only a write that fails
// gives false.
TEST(FlushPrefix, WritesOnceAndReportsFailure) {
  Pair p;
  std::string notice = "Queued";
  EXPECT_TRUE(flush_prefix(p.server, notice));
  EXPECT_TRUE(notice.empty());
  EXPECT_TRUE(flush_prefix(p.server, notice));
  EXPECT_EQ(p.drain(), sse(R"({"notice":"Queued"})"));
  close(p.client);
  p.client = -1;
  notice = "again";
  EXPECT_FALSE(flush_prefix(p.server, notice));
}

}  // namespace
