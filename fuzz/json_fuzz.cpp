// Fuzz target "json": the server's JSON reader and writer, through parse_json,
// the entry the HTTP request path reads bodies with.
//
// Input: a sequence of documents separated by the byte 0x1E (the record
// separator; it can only stand inside a document as a control byte, which the
// reader refuses anyway), at most kMostDocuments of them. They are read one
// after the other on the fuzzing thread, and nothing else is read there, as a
// connection thread reads request after request: what the reader keeps per
// thread from one document (the shapes of the last objects, its scratch
// lists) meets the next one. For each:
// - it must read exactly as on a thread that has read nothing before: the
//   same text written, or the same error text. The clean reading is done on a
//   second thread of our own whose reader state is reset before each document
//   (a new thread per document costs milliseconds under AddressSanitizer),
//   after the documents have been read here;
// - there, a value read is written, the text read back and written again:
//   both texts and both values are the same; and the document's bytes taken
//   as one string value are written as text that reads back to those bytes;
// - the value read on the fuzzing thread enumerates its objects in strictly
//   ascending byte order of their keys, finds every member by its key, and a
//   copy of it writes the same text.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/base/base.h"

namespace {

constexpr char kSeparator = '\x1e';
constexpr size_t kMostDocuments = 64;

[[noreturn]] void fail(const char* why, const std::string& doc, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "json: %s\n  document: %.300s\n  first:    %.300s\n  second:   %.300s\n", why, doc.c_str(),
               a.c_str(), b.c_str());
  std::abort();
}

// The written text of a document read on a clean thread, or "!" + the error
// text. A value read must write a text that reads back to the same value and
// the same text.
std::string read_clean(const std::string& doc) {
  Json value;
  try {
    value = parse_json(doc);
  } catch (const std::exception& e) {
    return std::string("!") + e.what();
  }
  const std::string text = dump_json(value);
  Json again;
  try {
    again = parse_json(text);
  } catch (const std::exception& e) {
    fail("written text does not read back", doc, text, e.what());
  }
  const std::string twice = dump_json(again);
  if (twice != text) fail("written text reads back to another text", doc, text, twice);
  if (!(again == value)) fail("written text reads back to another value", doc, text, twice);
  return text;
}

// Any bytes as a string value are written as a literal that reads back to
// them.
void check_string(const std::string& bytes) {
  const std::string text = dump_json(Json(bytes));
  std::string back;
  try {
    const Json value = parse_json(text);
    if (!value.is_string()) fail("a string is written as another kind", bytes, text, "");
    back = value.as_string();
  } catch (const std::exception& e) {
    fail("a written string does not read back", bytes, text, e.what());
  }
  if (back != bytes) fail("a written string reads back to other bytes", bytes, text, back);
  if (json_escape(bytes) != text) fail("json_escape and dump_json differ", bytes, json_escape(bytes), text);
}

// A thread of our own that reads each document of a list as a thread that
// never read one before. One list per input: a hand-over per document cost
// more than most documents take to read.
class CleanReader {
 public:
  CleanReader() : thread_([this] { run(); }) {}
  ~CleanReader() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  std::vector<std::string> read(const std::vector<std::string>& docs) {
    std::unique_lock<std::mutex> lock(mu_);
    docs_ = &docs;
    done_ = false;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_; });
    return std::move(results_);
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || docs_ != nullptr; });
      if (stop_) break;
      const std::vector<std::string>& docs = *docs_;
      lock.unlock();
      std::vector<std::string> results;
      for (const std::string& doc : docs) {
        json_reset_thread_state();
        results.push_back(read_clean(doc));
        check_string(doc);
      }
      lock.lock();
      results_ = std::move(results);
      docs_ = nullptr;
      done_ = true;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  const std::vector<std::string>* docs_ = nullptr;
  std::vector<std::string> results_;
  bool done_ = false;
  bool stop_ = false;
  std::thread thread_;
};

CleanReader& clean_reader() {
  static CleanReader reader;
  return reader;
}

// Objects in strictly ascending byte order of their keys, each member found
// by its key.
void check_tree(const Json& v, const std::string& doc) {
  if (v.is_array()) {
    for (const Json& e : v.as_array()) check_tree(e, doc);
  } else if (v.is_object()) {
    const JsonObject& o = v.as_object();
    const std::string* last = nullptr;
    size_t count = 0;
    for (const auto& [k, e] : o) {
      if (last && !(std::string_view(*last) < std::string_view(k))) fail("keys out of order", doc, *last, k);
      if (o.get(k) != &e) fail("member not found by its key", doc, k, "");
      last = &k;
      ++count;
      check_tree(e, doc);
    }
    if (count != o.size())
      fail("object size differs from its members", doc, std::to_string(o.size()), std::to_string(count));
  }
}

// The written text of a document read here, after the documents before it,
// or "!" + the error text.
std::string read_here(const std::string& doc) {
  try {
    const Json value = parse_json(doc);
    std::string text = dump_json(value);
    check_tree(value, doc);
    const Json copy = value;
    if (dump_json(copy) != text) fail("a copy writes another text", doc, text, dump_json(copy));
    return text;
  } catch (const std::exception& e) {
    return std::string("!") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> docs;
  for (size_t start = 0; docs.size() < kMostDocuments && start <= input.size();) {
    size_t end = input.find(kSeparator, start);
    if (end == std::string_view::npos) end = input.size();
    docs.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> here;
  for (const std::string& doc : docs) here.push_back(read_here(doc));
  const std::vector<std::string> clean = clean_reader().read(docs);
  for (size_t i = 0; i < docs.size(); ++i)
    if (here[i] != clean[i]) fail("reads otherwise than on a new thread", docs[i], here[i], clean[i]);
  return 0;
}
