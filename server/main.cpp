// zolva-server: the HTTP server, and the built-in tool runner when started as
// `zolva-server tool ...`.
#include "server/startup.h"

int main(int argc, char** argv) { return server_main(argc, argv); }
