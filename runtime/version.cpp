/*
 * Reports the runtime's version as a constant text callers must not free.
 */
namespace vove {
const char* runtime_version() { return "2.0.0"; }
}
