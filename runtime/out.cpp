// Buffered tool output and the errno texts of runtime errors.
#include "runtime/out.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"

namespace vove {

namespace {
// One write per 64 KiB keeps tools that print many short lines cheap.
constexpr size_t kOutLimit = 65536;

// Output that could not be written is dropped, but remembered, so that the
// runner does not report a tool as successful when its report was lost (a
// full disk behind a redirection).
int g_out_error = 0;

void note_failure() {
  if (!g_out_error) g_out_error = errno ? errno : EIO;
}

void write_out(std::string& buf) {
  if (!buf.empty()) {
    errno = 0;
    if (std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) note_failure();
  }
  buf.clear();
}
}  // namespace

std::string& outbuf() {
  static std::string buf;
  return buf;
}

void out(const std::string& text) {
  std::string& buf = outbuf();
  buf += text;
  if (buf.size() > kOutLimit) write_out(buf);
}

void print(const std::string& text) {
  out(text);
  out("\n");
}

void flush() {
  write_out(outbuf());
  errno = 0;
  if (std::fflush(stdout) != 0) note_failure();
}

int out_error() { return g_out_error; }

void eprint(const std::string& text) {
  flush();
  // One write per line: stderr is unbuffered, so the text and its line feed
  // written apart would cost two system calls (a progress line per lead).
  // Standard error is read by a person: whatever a message quotes (a name, a
  // path, a line a child program printed) goes out with its control bytes and
  // bidirectional controls escaped, its line feeds and tabs kept. Escaping is
  // idempotent, so a message already escaped comes out the same.
  std::string line = control_escape_text(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

OSError::OSError(int e, const std::string& path) : OSError(e, "", path) {}

OSError::OSError(int e, const std::string& text, const std::string& path)
    : PyErr("OSError", (text.empty() ? errno_text(e) : "[Errno " + std::to_string(e) + "] " + text) + ": " +
                           str_repr(path)),
      err(e),
      reason(text) {
  if (reason.empty()) reason = errno_reason(e);
}

std::string errno_reason(int err) {
  const std::string t = errno_text(err);
  const std::size_t p = t.find("] ");
  return p == std::string::npos ? t : t.substr(p + 2);
}

std::string errno_text(int err) {
  // Python's texts for these, with Linux's numbers, whatever the platform says.
  const char* fixed = nullptr;
  switch (err) {
    case ENOENT: fixed = "[Errno 2] No such file or directory"; break;
    case EACCES: fixed = "[Errno 13] Permission denied"; break;
    case EEXIST: fixed = "[Errno 17] File exists"; break;
    case ENOTDIR: fixed = "[Errno 20] Not a directory"; break;
    case EISDIR: fixed = "[Errno 21] Is a directory"; break;
    case EINVAL: fixed = "[Errno 22] Invalid argument"; break;
    case ENOSPC: fixed = "[Errno 28] No space left on device"; break;
    case EROFS: fixed = "[Errno 30] Read-only file system"; break;
    case ENAMETOOLONG: fixed = "[Errno 36] File name too long"; break;
    default: break;
  }
  if (fixed) return fixed;
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err);
}

}  // namespace vove
