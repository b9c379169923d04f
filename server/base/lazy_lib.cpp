// Opening a library on first use, and the server's eager opening of all of them.
#include "server/base/base.h"

#include <dlfcn.h>

#include "server/ide/ide.h"

bool LazyLib::open() {
  // RTLD_NOW: a library too old for a symbol we call is found here, once,
  // rather than on some later call; RTLD_LOCAL keeps its names out of the
  // way of every other library.
  handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
  if (handle_) return true;
  const char* why = dlerror();
  error_ = std::string("Could not load ") + soname_ + " (" + (why ? why : "unknown error") + ").";
  return false;
}

void* LazyLib::lookup(const char* name) {
  void* p = handle_ ? dlsym(handle_, name) : nullptr;
  if (!p && error_.empty())
    error_ = std::string("Could not load ") + soname_ + ": it has no function " + name + ".";
  return p;
}

bool load_server_libraries(std::string& error) {
  for (const std::string* e : {&zcurl::curl_load_error(), &crypto_load_error(), &ecma_load_error()}) {
    if (!e->empty()) {
      error = *e;
      return false;
    }
  }
  return true;
}
