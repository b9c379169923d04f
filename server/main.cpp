// zolva-server: the HTTP server, and the built-in tool runner when started as
// `zolva-server tool ...`.
#include <cstdio>

int main() {
  std::puts("zolva-server: not built yet");
  return 1;
}
