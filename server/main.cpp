// zolva-server: the HTTP server, and the built-in tool runner when started as
// `zolva-server tool ...`.
#include <cstdio>

#include "runtime/tool.h"

int main(int argc, char** argv) {
  int rc = vevazizov::maybe_tool(argc, argv);
  if (rc >= 0) return rc;
  std::puts("zolva-server: not built yet");
  return 1;
}
