/*
 * Hands out the server's version as a string literal, never freed.
 */
namespace zolva {
const char* server_version() { return "2.0.0"; }
}
