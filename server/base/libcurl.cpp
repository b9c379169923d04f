// Forwarding of the libcurl section of server/base/base.h to libcurl, opened
// on first use. The only file that sees libcurl's own header: it checks every
// constant and type of ours against it, so a libcurl whose numbers differ
// does not compile.
#include "server/base/base.h"

#include <cstddef>

// These four are macros in libcurl's header, so they are captured before it
// comes in and compared after.
namespace {
// Once libcurl's header is in, the preprocessor replaces CURLAUTH_BASIC even after zcurl::, so our
// constant could no longer be named.
constexpr long k_our_auth_basic = zcurl::CURLAUTH_BASIC;
constexpr long k_our_global_all = zcurl::CURL_GLOBAL_ALL;
constexpr unsigned int k_our_default_port = zcurl::CURLU_DEFAULT_PORT;
constexpr zcurl::curl_socket_t k_our_socket_bad = zcurl::CURL_SOCKET_BAD;
}  // namespace

// The type-checking macros would take over our own function names below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

static_assert(k_our_auth_basic == static_cast<long>(CURLAUTH_BASIC));
static_assert(k_our_global_all == CURL_GLOBAL_ALL);
static_assert(k_our_default_port == CURLU_DEFAULT_PORT);
static_assert(k_our_socket_bad == CURL_SOCKET_BAD);
// These two must be the identical type, not just the same size, because they appear in callback
// signatures and variadic arguments.
static_assert(std::is_same_v<zcurl::curl_off_t, ::curl_off_t>);
static_assert(std::is_same_v<zcurl::curl_socket_t, ::curl_socket_t>);
// Our enums are distinct types from libcurl's, so only their sizes can be compared; the wrappers
// cast between them.
static_assert(sizeof(zcurl::curlsocktype) == sizeof(::curlsocktype));
static_assert(sizeof(zcurl::CURLcode) == sizeof(::CURLcode));
static_assert(sizeof(zcurl::CURLUcode) == sizeof(::CURLUcode));
static_assert(sizeof(zcurl::CURLUPart) == sizeof(::CURLUPart));
static_assert(zcurl::CURLSOCKTYPE_IPCXN == static_cast<int>(::CURLSOCKTYPE_IPCXN));

// libcurl hands its own struct to an open-socket callback that reads it as ours, so size and every
// offset used must agree.
static_assert(sizeof(zcurl::curl_sockaddr) == sizeof(::curl_sockaddr));
static_assert(offsetof(zcurl::curl_sockaddr, family) == offsetof(::curl_sockaddr, family));
static_assert(offsetof(zcurl::curl_sockaddr, socktype) == offsetof(::curl_sockaddr, socktype));
static_assert(offsetof(zcurl::curl_sockaddr, protocol) == offsetof(::curl_sockaddr, protocol));
static_assert(offsetof(zcurl::curl_sockaddr, addrlen) == offsetof(::curl_sockaddr, addrlen));
static_assert(offsetof(zcurl::curl_sockaddr, addr) == offsetof(::curl_sockaddr, addr));

// Both sides are cast to int because the enumerators belong to different enum types; the name
// becomes the compile error's text.
#define ZOLVA_SAME(name) static_assert(static_cast<int>(zcurl::name) == static_cast<int>(::name), #name)
ZOLVA_SAME(CURLE_OK);
ZOLVA_SAME(CURLE_FAILED_INIT);
ZOLVA_SAME(CURLE_COULDNT_RESOLVE_HOST);
ZOLVA_SAME(CURLE_COULDNT_CONNECT);
ZOLVA_SAME(CURLE_WRITE_ERROR);
ZOLVA_SAME(CURLE_OPERATION_TIMEDOUT);
ZOLVA_SAME(CURLE_ABORTED_BY_CALLBACK);
ZOLVA_SAME(CURLE_BAD_FUNCTION_ARGUMENT);
ZOLVA_SAME(CURLE_TOO_MANY_REDIRECTS);
ZOLVA_SAME(CURLE_PEER_FAILED_VERIFICATION);
ZOLVA_SAME(CURLE_UNSUPPORTED_PROTOCOL);
ZOLVA_SAME(CURLE_FILESIZE_EXCEEDED);
ZOLVA_SAME(CURLOPT_TIMEOUT);
ZOLVA_SAME(CURLOPT_LOW_SPEED_LIMIT);
ZOLVA_SAME(CURLOPT_LOW_SPEED_TIME);
ZOLVA_SAME(CURLOPT_NOPROGRESS);
ZOLVA_SAME(CURLOPT_NOBODY);
ZOLVA_SAME(CURLOPT_POST);
ZOLVA_SAME(CURLOPT_FOLLOWLOCATION);
ZOLVA_SAME(CURLOPT_POSTFIELDSIZE);
ZOLVA_SAME(CURLOPT_SSL_VERIFYPEER);
ZOLVA_SAME(CURLOPT_MAXREDIRS);
ZOLVA_SAME(CURLOPT_CONNECTTIMEOUT);
ZOLVA_SAME(CURLOPT_HTTPGET);
ZOLVA_SAME(CURLOPT_SSL_VERIFYHOST);
ZOLVA_SAME(CURLOPT_NOSIGNAL);
ZOLVA_SAME(CURLOPT_HTTPAUTH);
ZOLVA_SAME(CURLOPT_TIMEOUT_MS);
ZOLVA_SAME(CURLOPT_CONNECTTIMEOUT_MS);
ZOLVA_SAME(CURLOPT_WRITEDATA);
ZOLVA_SAME(CURLOPT_URL);
ZOLVA_SAME(CURLOPT_POSTFIELDS);
ZOLVA_SAME(CURLOPT_USERAGENT);
ZOLVA_SAME(CURLOPT_HTTPHEADER);
ZOLVA_SAME(CURLOPT_HEADERDATA);
ZOLVA_SAME(CURLOPT_CUSTOMREQUEST);
ZOLVA_SAME(CURLOPT_XFERINFODATA);
ZOLVA_SAME(CURLOPT_ACCEPT_ENCODING);
ZOLVA_SAME(CURLOPT_OPENSOCKETDATA);
ZOLVA_SAME(CURLOPT_USERNAME);
ZOLVA_SAME(CURLOPT_PASSWORD);
ZOLVA_SAME(CURLOPT_NOPROXY);
ZOLVA_SAME(CURLOPT_PROTOCOLS_STR);
ZOLVA_SAME(CURLOPT_REDIR_PROTOCOLS_STR);
ZOLVA_SAME(CURLOPT_WRITEFUNCTION);
ZOLVA_SAME(CURLOPT_HEADERFUNCTION);
ZOLVA_SAME(CURLOPT_OPENSOCKETFUNCTION);
ZOLVA_SAME(CURLOPT_XFERINFOFUNCTION);
ZOLVA_SAME(CURLOPT_POSTFIELDSIZE_LARGE);
ZOLVA_SAME(CURLOPT_MAXFILESIZE_LARGE);
// An info number also carries its result type in its high bits, which curl_easy_getinfo tests
// below.
ZOLVA_SAME(CURLINFO_EFFECTIVE_URL);
ZOLVA_SAME(CURLINFO_CONTENT_TYPE);
ZOLVA_SAME(CURLINFO_RESPONSE_CODE);
ZOLVA_SAME(CURLINFO_REDIRECT_URL);
ZOLVA_SAME(CURLUE_OK);
ZOLVA_SAME(CURLUE_BAD_HANDLE);
ZOLVA_SAME(CURLUPART_URL);
ZOLVA_SAME(CURLUPART_SCHEME);
ZOLVA_SAME(CURLUPART_HOST);
ZOLVA_SAME(CURLUPART_PORT);
#undef ZOLVA_SAME

namespace zcurl {
namespace {

// The callbacks' declared types must be the ones libcurl calls.
static_assert(std::is_same_v<std::remove_pointer_t<curl_write_callback>,
                             std::remove_pointer_t<::curl_write_callback>>);
static_assert(std::is_same_v<std::remove_pointer_t<curl_xferinfo_callback>,
                             std::remove_pointer_t<::curl_xferinfo_callback>>);

// decltype only reads the header's declarations, so nothing here makes the program link against
// libcurl, yet each pointer has the exact signature.
struct Api {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_easy_escape) easy_escape;
  decltype(&::curl_easy_unescape) easy_unescape;
  decltype(&::curl_free) free;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
};

LazyLib g_lib("libcurl.so.4");
Api g_api;

// The table once libcurl is loaded, else null.
const Api* api() {
  // Each string must name the same function as the field beside it: the name is looked up at run
  // time, so the compiler cannot notice a mismatched pair.
  const bool ok = g_lib.load([](LazyLib& lib) {
    lib.sym("curl_global_init", g_api.global_init);
    lib.sym("curl_easy_init", g_api.easy_init);
    lib.sym("curl_easy_cleanup", g_api.easy_cleanup);
    lib.sym("curl_easy_perform", g_api.easy_perform);
    lib.sym("curl_easy_strerror", g_api.easy_strerror);
    lib.sym("curl_easy_setopt", g_api.easy_setopt);
    lib.sym("curl_easy_getinfo", g_api.easy_getinfo);
    lib.sym("curl_slist_append", g_api.slist_append);
    lib.sym("curl_slist_free_all", g_api.slist_free_all);
    lib.sym("curl_easy_escape", g_api.easy_escape);
    lib.sym("curl_easy_unescape", g_api.easy_unescape);
    lib.sym("curl_free", g_api.free);
    lib.sym("curl_url", g_api.url);
    lib.sym("curl_url_cleanup", g_api.url_cleanup);
    lib.sym("curl_url_set", g_api.url_set);
    lib.sym("curl_url_get", g_api.url_get);
  });
  // After a failed load the table may be partly filled, so callers get null instead and must test
  // for it.
  return ok ? &g_api : nullptr;
}

::CURL* real(CURL* h) { return reinterpret_cast<::CURL*>(h); }
::curl_slist* real(curl_slist* l) { return reinterpret_cast<::curl_slist*>(l); }
::CURLU* real(CURLU* u) { return reinterpret_cast<::CURLU*>(u); }

// The kind of value an option takes, from its number.
enum class Kind { Long, Pointer, Function, Offset, Other };
// libcurl numbers its options in bands of 10000 per value type, so the tests must run in ascending
// order. CURLOPT_TIMEOUT is 13 and gives Long, CURLOPT_WRITEDATA is 10001 and gives Pointer,
// CURLOPT_WRITEFUNCTION is 20011 and gives Function, and CURLOPT_POSTFIELDSIZE_LARGE is 30120 and
// gives Offset.
Kind kind_of(CURLoption option) {
  const int n = static_cast<int>(option);
  if (n < CURLOPTTYPE_OBJECTPOINT) return Kind::Long;
  if (n < CURLOPTTYPE_FUNCTIONPOINT) return Kind::Pointer;
  if (n < CURLOPTTYPE_OFF_T) return Kind::Function;
  if (n < CURLOPTTYPE_BLOB) return Kind::Offset;
  // Blob options end here, and every curl_easy_setopt overload refuses them.
  return Kind::Other;
}

// Shared by the three callback overloads. Only the option's kind is checked, not which signature
// it expects, so the caller must pair option and callback correctly.
template <class F>
CURLcode set_function(CURL* handle, CURLoption option, F fn) {
  const Api* a = api();
  if (!a) return CURLE_FAILED_INIT;
  if (kind_of(option) != Kind::Function) return CURLE_BAD_FUNCTION_ARGUMENT;
  // The setter is variadic, so the pointer travels as a generic function pointer and libcurl turns
  // it back into the type that the option implies.
  return static_cast<CURLcode>(
      a->easy_setopt(real(handle), static_cast<::CURLoption>(option), reinterpret_cast<void (*)()>(fn)));
}

}  // namespace

// Calls api() for its side effect: without a load attempt the error would be empty merely because
// nothing had been tried. load_server_libraries keeps a pointer to the result, so this must return
// the long-lived string itself, not a copy.
const std::string& curl_load_error() {
  api();
  return g_lib.error();
}

CURLcode curl_global_init(long flags) {
  const Api* a = api();
  return a ? static_cast<CURLcode>(a->global_init(flags)) : CURLE_FAILED_INIT;
}

// Null means either that the library did not load or that libcurl could not make a handle. A
// non-null result proves g_api is filled, which is why the functions taking a handle test only the
// handle.
CURL* curl_easy_init() {
  const Api* a = api();
  return a ? reinterpret_cast<CURL*>(a->easy_init()) : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  // A handle exists only if the library was loaded.
  if (handle) g_api.easy_cleanup(real(handle));
}

// A null handle is reported as a failed start, so a caller that skipped checking curl_easy_init
// still gets an ordinary error code.
CURLcode curl_easy_perform(CURL* handle) {
  if (!handle) return CURLE_FAILED_INIT;
  return static_cast<CURLcode>(g_api.easy_perform(real(handle)));
}

// Without the library the code is ignored and the load error is returned. So if loading fails,
// curl_easy_init gives null, curl_easy_perform gives CURLE_FAILED_INIT, and this turns that into
// "Could not load libcurl.so.4 ...". The caller must not free the text.
const char* curl_easy_strerror(CURLcode code) {
  const Api* a = api();
  return a ? a->easy_strerror(static_cast<::CURLcode>(code)) : g_lib.error().c_str();
}

// libcurl fetches the variadic argument with the type the option's number implies, so the value
// must be passed with exactly that type; the switch picks it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, long value) {
  if (!handle) return CURLE_FAILED_INIT;
  const ::CURLoption o = static_cast<::CURLoption>(option);
  switch (kind_of(option)) {
    case Kind::Long:
      return static_cast<CURLcode>(g_api.easy_setopt(real(handle), o, value));
    case Kind::Offset:
      // Where long is narrower than curl_off_t, passing it unwidened would make libcurl read bytes
      // that were never supplied.
      return static_cast<CURLcode>(g_api.easy_setopt(real(handle), o, static_cast<::curl_off_t>(value)));
    default:
      return CURLE_BAD_FUNCTION_ARGUMENT;
  }
}

// Takes strings, callback data and header lists alike. libcurl copies most strings, but
// CURLOPT_POSTFIELDS data and a CURLOPT_HTTPHEADER list must outlive the transfer.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, const void* value) {
  if (!handle) return CURLE_FAILED_INIT;
  if (kind_of(option) != Kind::Pointer) return CURLE_BAD_FUNCTION_ARGUMENT;
  return static_cast<CURLcode>(g_api.easy_setopt(real(handle), static_cast<::CURLoption>(option), value));
}

// Serves both CURLOPT_WRITEFUNCTION and CURLOPT_HEADERFUNCTION, which share a signature. The
// handle is tested here because set_function tests only the library and the option.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, curl_write_callback value) {
  if (!handle) return CURLE_FAILED_INIT;
  return set_function(handle, option, value);
}

// libcurl calls this callback only when CURLOPT_NOPROGRESS has been set to 0.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, curl_xferinfo_callback value) {
  if (!handle) return CURLE_FAILED_INIT;
  return set_function(handle, option, value);
}

// This callback's types are not compared as a whole; it relies on the size and offset checks at
// the top.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, curl_opensocket_callback value) {
  if (!handle) return CURLE_FAILED_INIT;
  return set_function(handle, option, value);
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, long* value) {
  if (!handle) return CURLE_FAILED_INIT;
  // libcurl writes through the pointer according to the type bits, so a mismatch would store the
  // wrong kind of value. CURLINFO_RESPONSE_CODE is 0x200002; masked with 0xf00000 it leaves
  // 0x200000, which is CURLINFO_LONG. On refusal value is left untouched.
  if ((static_cast<int>(info) & CURLINFO_TYPEMASK) != CURLINFO_LONG) return CURLE_BAD_FUNCTION_ARGUMENT;
  return static_cast<CURLcode>(g_api.easy_getinfo(real(handle), static_cast<::CURLINFO>(info), value));
}

// The string belongs to the handle and must not be freed; it can be null on success, as when a
// response had no content type.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, const char** value) {
  if (!handle) return CURLE_FAILED_INIT;
  if ((static_cast<int>(info) & CURLINFO_TYPEMASK) != CURLINFO_STRING) return CURLE_BAD_FUNCTION_ARGUMENT;
  return static_cast<CURLcode>(g_api.easy_getinfo(real(handle), static_cast<::CURLINFO>(info), value));
}

// A null list is valid input and starts a new one, so the library must be tested through api()
// rather than inferred from the argument. On a null return the old list still exists and is still
// the caller's to free.
curl_slist* curl_slist_append(curl_slist* list, const char* line) {
  const Api* a = api();
  return a ? reinterpret_cast<curl_slist*>(a->slist_append(real(list), line)) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list) g_api.slist_free_all(real(list));
}

// The result is released with curl_free. A length of 0 makes libcurl measure the text itself, so
// an empty slice of a longer string cannot be passed that way.
char* curl_easy_escape(CURL* handle, const char* text, int length) {
  return handle ? g_api.easy_escape(real(handle), text, length) : nullptr;
}

// Decoded text may contain zero bytes, so out_length is the reliable size. With a null handle it
// is not written.
char* curl_easy_unescape(CURL* handle, const char* text, int length, int* out_length) {
  return handle ? g_api.easy_unescape(real(handle), text, length, out_length) : nullptr;
}

// Memory libcurl allocated must go back through libcurl, whose allocator may differ from ours. A
// non-null pointer from it implies the table is loaded.
void curl_free(void* p) {
  if (p) g_api.free(p);
}

// A second way to obtain proof of loading: the URL functions below rely on this handle as the
// transfer functions rely on theirs.
CURLU* curl_url() {
  const Api* a = api();
  return a ? reinterpret_cast<CURLU*>(a->url()) : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  if (handle) g_api.url_cleanup(real(handle));
}

// A null part is passed on, and libcurl takes it as a request to clear that component.
CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  if (!handle) return CURLUE_BAD_HANDLE;
  return static_cast<CURLUcode>(g_api.url_set(real(handle), static_cast<::CURLUPart>(what), part, flags));
}

// On success the caller owns the string in part and releases it with curl_free; a null handle
// leaves part unwritten.
CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  if (!handle) return CURLUE_BAD_HANDLE;
  return static_cast<CURLUcode>(g_api.url_get(real(handle), static_cast<::CURLUPart>(what), part, flags));
}

}  // namespace zcurl
