// ZIP reading: the directory, then every member by name, with an output cap
// as callers of downloaded archives use.
#include "runtime/zipfile.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::string zip(reinterpret_cast<const char*>(data), size);
  try {
    for (const vove::zip::Member& m : vove::zip::members(zip)) {
      try {
        vove::zip::read(zip, m.filename, 64u << 20);
      } catch (const vove::PyErr&) {
      }
    }
  } catch (const vove::PyErr&) {
  }
  return 0;
}
