// Placeholders until the output buffers and terminals land: the least that
// lets the router build and answer.
#include "server/http.h"
#include "server/ide/ide.h"
#include "server/json.h"

// Holds the terminal table and a working, bounded output buffer, while opening a terminal fails
// with a message and writing, resizing and killing do nothing.
std::map<std::string, std::shared_ptr<Term>> g_terms;
std::mutex g_terms_mutex;

void OutBuffer::append(const char* bytes, size_t n) {
  std::lock_guard<std::mutex> lock(mutex);
  data.append(bytes, n);
  if (data.size() > kOutBufferKeep) {
    size_t drop = data.size() - kOutBufferKeep;
    data.erase(0, drop);
    // Keeps each remaining byte's stream offset, base plus its index, unchanged: 10 bytes over the
    // limit erase 10 and raise base by 10.
    base += drop;
  }
  cv.notify_all();
}

void stream_buffer(int sock, OutBuffer&, uint64_t, std::atomic<int64_t>*) {
  send_error(sock, 404, "Unknown workspace action.");
}

std::string b64enc(std::string_view) { return ""; }

std::shared_ptr<Term> term_open(const std::string&, const std::string&, int, int, std::string& err) {
  err = "Could not start a terminal.";
  return nullptr;
}

void term_write(const std::shared_ptr<Term>&, const std::string&) {}
void term_resize(const std::shared_ptr<Term>&, int, int) {}
void term_kill(const std::shared_ptr<Term>&) {}
