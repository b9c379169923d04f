// Runtime errors of the built-in tools. They carry Python's exception type name
// and message, so a tool fails with the same words as the program it stands for.
#pragma once

#include <stdexcept>
#include <string>

namespace vove {

// A Python exception: `type` is its name ("ValueError", "OSError", ...) and
// what() its message. Tools compare `type` with those names.
struct PyErr : std::runtime_error {
  std::string type;
  PyErr(const std::string& type_name, const std::string& message)
      : std::runtime_error(message), type(type_name) {}
};

// An OSError for a path: "[Errno N] text: 'path'". `err` keeps the errno so
// that callers can tell a missing file (2) from other failures; `reason` is
// the text alone ("No such file or directory"), for messages of their own.
// A reason given to the constructor stands for the errno's own text, as
// Python's OSError(errno, strerror, filename) does.
struct OSError : PyErr {
  int err;
  std::string reason;
  OSError(int err, const std::string& path);
  OSError(int err, const std::string& reason, const std::string& path);
};

// Thrown to end a tool with an exit code. Deliberately not a std::exception,
// so that the catch-all handlers of tools never swallow it.
struct Exit {
  int code;
  explicit Exit(int c = 0) : code(c) {}
};

// Python's form of an errno: "[Errno 2] No such file or directory". The common
// values read the same on every platform.
std::string errno_text(int err);
// The same text without its "[Errno N] ": "No such file or directory".
std::string errno_reason(int err);

}  // namespace vove
