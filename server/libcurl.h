// The part of libcurl the server uses, declared here and forwarded to the
// library, which is opened with dlopen when first called (server/lazy_lib.h).
// Linking libcurl directly made the dynamic loader map and relocate its ~30
// dependencies at every start, which was nearly all of a tool run's time.
//
// Only what the server calls is declared. The types the server never looks
// into are opaque; the constants keep libcurl's names and values, which
// libcurl.cpp checks against the installed headers when it is compiled.
// Files that make requests say `using namespace zcurl;` and read like plain
// libcurl code.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace zcurl {

struct CURL;        // one easy handle
struct curl_slist;  // a list of header lines
struct CURLU;       // one parsed URL

using curl_off_t = int64_t;
using curl_socket_t = int;
inline constexpr curl_socket_t CURL_SOCKET_BAD = -1;

enum CURLcode : int {
  CURLE_OK = 0,
  CURLE_UNSUPPORTED_PROTOCOL = 1,
  CURLE_FAILED_INIT = 2,
  CURLE_COULDNT_RESOLVE_HOST = 6,
  CURLE_COULDNT_CONNECT = 7,
  CURLE_WRITE_ERROR = 23,
  CURLE_OPERATION_TIMEDOUT = 28,
  CURLE_ABORTED_BY_CALLBACK = 42,
  CURLE_BAD_FUNCTION_ARGUMENT = 43,
  CURLE_TOO_MANY_REDIRECTS = 47,
  CURLE_PEER_FAILED_VERIFICATION = 60,
  CURLE_FILESIZE_EXCEEDED = 63,
};

// An option's number tells the type of its value: below 10000 a long, then
// a pointer to data, a function, and from 30000 a curl_off_t.
enum CURLoption : int {
  CURLOPT_TIMEOUT = 13,
  CURLOPT_LOW_SPEED_LIMIT = 19,
  CURLOPT_LOW_SPEED_TIME = 20,
  CURLOPT_NOPROGRESS = 43,
  CURLOPT_NOBODY = 44,
  CURLOPT_POST = 47,
  CURLOPT_FOLLOWLOCATION = 52,
  CURLOPT_POSTFIELDSIZE = 60,
  CURLOPT_SSL_VERIFYPEER = 64,
  CURLOPT_MAXREDIRS = 68,
  CURLOPT_CONNECTTIMEOUT = 78,
  CURLOPT_HTTPGET = 80,
  CURLOPT_SSL_VERIFYHOST = 81,
  CURLOPT_NOSIGNAL = 99,
  CURLOPT_HTTPAUTH = 107,
  CURLOPT_TIMEOUT_MS = 155,
  CURLOPT_CONNECTTIMEOUT_MS = 156,
  CURLOPT_WRITEDATA = 10001,
  CURLOPT_URL = 10002,
  CURLOPT_POSTFIELDS = 10015,
  CURLOPT_USERAGENT = 10018,
  CURLOPT_HTTPHEADER = 10023,
  CURLOPT_HEADERDATA = 10029,
  CURLOPT_CUSTOMREQUEST = 10036,
  CURLOPT_XFERINFODATA = 10057,
  CURLOPT_ACCEPT_ENCODING = 10102,
  CURLOPT_OPENSOCKETDATA = 10164,
  CURLOPT_USERNAME = 10173,
  CURLOPT_PASSWORD = 10174,
  CURLOPT_NOPROXY = 10177,
  CURLOPT_PROTOCOLS_STR = 10318,
  CURLOPT_REDIR_PROTOCOLS_STR = 10319,
  CURLOPT_WRITEFUNCTION = 20011,
  CURLOPT_HEADERFUNCTION = 20079,
  CURLOPT_OPENSOCKETFUNCTION = 20163,
  CURLOPT_XFERINFOFUNCTION = 20219,
  CURLOPT_MAXFILESIZE_LARGE = 30117,
  CURLOPT_POSTFIELDSIZE_LARGE = 30120,
};

// Likewise an item's number tells what it gives: 0x100000 a text, 0x200000 a long.
enum CURLINFO : int {
  CURLINFO_EFFECTIVE_URL = 0x100001,
  CURLINFO_CONTENT_TYPE = 0x100012,
  CURLINFO_REDIRECT_URL = 0x10001F,
  CURLINFO_RESPONSE_CODE = 0x200002,
};

enum curlsocktype : int { CURLSOCKTYPE_IPCXN = 0 };

// What libcurl hands the open-socket callback.
struct curl_sockaddr {
  int family;
  int socktype;
  int protocol;
  unsigned int addrlen;
  struct sockaddr addr;
};

// The URL parser's results and the parts it hands out.
enum CURLUcode : int {
  CURLUE_OK = 0,
  CURLUE_BAD_HANDLE = 1,
};

enum CURLUPart : int {
  CURLUPART_URL = 0,
  CURLUPART_SCHEME = 1,
  CURLUPART_HOST = 5,
  CURLUPART_PORT = 6,
};

// curl_url_get gives the scheme's port when the URL names none.
inline constexpr unsigned int CURLU_DEFAULT_PORT = 1;

inline constexpr long CURLAUTH_BASIC = 1;
inline constexpr long CURL_GLOBAL_ALL = 3;

using curl_write_callback = size_t (*)(char* data, size_t size, size_t count, void* user);
using curl_xferinfo_callback = int (*)(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                       curl_off_t ulnow);
using curl_opensocket_callback = curl_socket_t (*)(void* user, curlsocktype purpose, curl_sockaddr* address);

// Empty once libcurl is loaded; else the sentence saying why it could not
// be, and every call below fails as libcurl itself fails (a null handle,
// CURLE_FAILED_INIT). Loads the library on the first call.
const std::string& curl_load_error();

CURLcode curl_global_init(long flags);
CURL* curl_easy_init();
void curl_easy_cleanup(CURL* handle);
CURLcode curl_easy_perform(CURL* handle);
const char* curl_easy_strerror(CURLcode code);

// One overload per kind of value, so a value of the wrong kind does not
// compile (a double, a plain 0) or is refused with CURLE_BAD_FUNCTION_ARGUMENT
// when the option's number asks for another kind, where the C function
// would read whatever lay in the argument's place.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, long value);  // also curl_off_t options
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, const void* value);
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, curl_write_callback value);
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, curl_xferinfo_callback value);
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, curl_opensocket_callback value);
template <class T>
  requires std::is_floating_point_v<T>
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, T value) = delete;

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, long* value);
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, const char** value);

curl_slist* curl_slist_append(curl_slist* list, const char* line);
void curl_slist_free_all(curl_slist* list);

char* curl_easy_escape(CURL* handle, const char* text, int length);
char* curl_easy_unescape(CURL* handle, const char* text, int length, int* out_length);
void curl_free(void* p);

// libcurl's own URL parser, so that a URL is read exactly as the transfers
// read it. Without the library curl_url gives null and the others
// CURLUE_BAD_HANDLE. Texts from curl_url_get are freed with curl_free.
CURLU* curl_url();
void curl_url_cleanup(CURLU* handle);
CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags);
CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags);

}  // namespace zcurl
