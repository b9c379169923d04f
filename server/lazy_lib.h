// Shared libraries that only some of the server's paths need (libcurl,
// libcrypto, libpcre2), opened with dlopen when first used instead of by the
// dynamic loader at every start: a tool run, which needs none of them, then
// starts without relocating their long chains of dependencies. The server
// itself opens them all at start (load_server_libraries), so it fails early,
// with a clear message, when one is missing.
#pragma once

#include <mutex>
#include <string>

class LazyLib {
 public:
  // soname: the versioned name the program was built against ("libcurl.so.4").
  constexpr explicit LazyLib(const char* soname) : soname_(soname) {}
  LazyLib(const LazyLib&) = delete;
  LazyLib& operator=(const LazyLib&) = delete;

  // Opens the library and runs bind(*this), which resolves its symbols with
  // sym(), once for the life of the process whatever the number of threads.
  // True when the library opened and every symbol was found.
  template <class Bind>
  bool load(Bind bind) {
    std::call_once(once_, [&] {
      if (open()) bind(*this);
    });
    return error_.empty();
  }

  // Sets fn to the library's function `name`; a missing one makes load fail.
  template <class F>
  void sym(const char* name, F& fn) {
    fn = reinterpret_cast<F>(lookup(name));
  }

  // Why load failed, as a sentence naming the library; empty after success.
  // Only meaningful once load has returned.
  const std::string& error() const { return error_; }
  const char* soname() const { return soname_; }

 private:
  bool open();
  void* lookup(const char* name);

  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};

// Opens every library above; false, with the first failure's sentence in
// error, when one cannot be loaded.
bool load_server_libraries(std::string& error);
