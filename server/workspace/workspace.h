// Projects, the file API, runs, the static preview and the app proxy: what
// other folders may call.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "server/base/base.h"
#include "server/http/http.h"

// The router's entry to this folder: true when the path was this folder's and
// it answered (refusals included), false when nothing was sent.
bool handle_workspace_api(int fd, const HttpRequest& req);  // "/api/fs/", "/api/run"

// ---------------------------------------------------------------- projects

// data_dir() + "/projects", created (with its parents) on every call.
std::string projects_root();
// 1 to 64 bytes of ASCII letters, digits, '-', '.', '_', not starting with '.'.
bool valid_project_name(const std::string& name);

// The path inside project `project` that a client's relative path names, or
// nothing when it must be refused: an invalid project name, a path over 400
// bytes or with a NUL byte or a backslash, an absolute path, a ".." that
// climbs out, the project folder itself ("", ".", "a/.."), and anything whose
// symbolic links (dangling ones included) lead outside the project. The
// result is the joined path, not its resolved form; it need not exist.
// Only a check: a route opens the path through project_rel and the project's
// root (server/base/base.h), so nothing swapped in after the check counts.
std::optional<std::string> project_path(const std::string& project, const std::string& rel);
// The same path relative to the project folder ("src/app.js", lexically
// normal, no trailing "/") after project_path's rules on the text alone: the
// links are left to the lookup below the project's root.
std::optional<std::string> project_rel(const std::string& project, const std::string& rel);
// The project's folder opened as the root of every lookup below it (a linked
// project at its target); false with errno set when it is not a folder or the
// name is not valid.
bool open_project(const std::string& project, BeneathRoot& root);

// True for the folder names that every file walk skips (".git",
// "node_modules", ...), compared byte for byte.
bool skip_dir(const std::string& name);

// Linked folders: ".zolva_linked.json" in the data directory maps a project
// name to the canonical outside folder that its symbolic link points at.
std::string links_file();
// The file's members; empty when it is missing, unreadable, not JSON or not an
// object. Members whose value is not a string are kept as they are.
JsonObject load_links();
// Rewrites the file whole (private, atomic); a failed write is ignored.
void save_links(const JsonObject& links);
// Every read-change-write of the links file holds this mutex, so two link
// changes at the same moment cannot lose one of the two.
extern std::mutex g_links_mu;

// The target of a linked project's symbolic link as stored in it (the links
// file serves only when the link cannot be read); "" for an ordinary folder.
std::string link_target_of(const std::string& name, const std::string& folder);
// True when the folder itself is a symbolic link (not followed).
bool project_is_link(const std::string& folder);
// Removes the symbolic link itself, never what it points to.
void remove_dir_link(const std::string& folder);
// A valid project name derived from `wanted` that no entry of the projects
// folder uses yet: "My App" gives My-App, then My-App-2, My-App-3, ...
std::string unique_project_name(const std::string& wanted);
// Creates the folder and writes the five starter files into it. When a file
// cannot be written whole (a full disk) the folder is removed again and the
// reason is returned; "" on success.
std::string write_starter_project(const std::string& folder);

// ---------------------------------------------------------------- file tree

// {"dirs": [...], "files": [{"mtime", "path", "size"}], "truncated"} of one
// project folder: a pre-order walk in file-system order that leaves out the
// skipped folders and the temporary files of unfinished writes, and stops
// after 3000 files. Each folder is entered relative to its parent without
// following a link.
Json tree_json(const std::string& folder);

// ---------------------------------------------------------------- runs

// The time limit of a run request's "timeout" member: a number cut toward zero
// and clamped to 2..300 seconds; 30 when absent or not a number.
int run_time_limit(const Json* timeout);

// The shell command that runs `file` (relative to the working folder of the
// run) by its extension; "" with the reason in error when it cannot run. The
// interpreter or compiler a row needs is named by its absolute path
// (run_program), so nothing in the project runs in its place. The one
// exception is TypeScript's tsx, which may come from the working folder's
// node_modules/.bin (found on the child's PATH).
std::string run_command_for(const std::string& file, std::string& error,
                            const std::string& working_folder = "");
// The same for the assembly view of a C or C++ file.
std::string asm_command_for(const std::string& file, std::string& error);
// True when an executable of that name is installed: the fixed folders
// /usr/local/bin, /usr/bin, /bin, /opt/homebrew/bin, then the server's search
// path (the installed tools' folders and the PATH the server started with).
bool have_tool(const std::string& name);
// True when a run's child would find the program on its own PATH (run_path of
// the working folder, or without the project's node_modules/.bin when empty).
// The languages list asks this without a working folder, so a listed language
// runs.
bool have_run_tool(const std::string& name, const std::string& working_folder = "");
// The absolute path of the program a run starts by that name: the first
// regular executable file in the absolute folders of the child's PATH before
// the project's node_modules/.bin, whose real path does not lie inside the
// working folder (when one is given); "" when there is none.
std::string run_program(const std::string& name, const std::string& working_folder = "");
// True when a run of the command needs no address-space limit: it starts
// java or tsx (bare, or by a quoted absolute path), whose runtimes reserve
// more address space than the limit allows.
bool run_lifts_address_limit(const std::string& command);
// True when one of the ':'-separated folders of path (empty entries skipped)
// holds an executable of that name.
bool tool_in_path(const std::string& name, const std::string& path);
// The text as one POSIX shell word: 'it'\''s'.
std::string shell_quote(const std::string& text);
// The Python interpreter that runs Python files: "python3".
const char* python_cmd();
// The quoted absolute path of zolva_measure in the server's working folder
// followed by a space, or "" when it is not there; decided once per process.
const std::string& measure_prefix();
// The home folder of run children: ".zolva_home" in the data directory, made
// absolute and created (with its parents) at every call.
std::string run_home();
// The PATH a run's child gets: the installed tools' folders, the run home's
// .local/bin, the system folders, and last the working folder's
// node_modules/.bin, so a program of the project never shadows an installed
// one.
std::string run_path(const std::string& working_folder);

struct ProjectLife;

// Runs one bash command line in the working folder and writes the whole
// answer as an event stream: start, output pieces, then one final event with
// the exit code and the duration. The child runs in its own process group
// with a replaced environment, resource limits, the wall-clock time limit and
// a 2,000,000-byte output cap; the group is killed when the run ends for any
// reason, the client going away included. life, when not null: the project
// life the run belongs to (server/ide/ide.h), whose end ends it too.
void run_stream(int fd, const std::string& working_folder, const std::string& command,
                const std::string& input, int time_limit_s, bool no_address_space_limit, ProjectLife* life = nullptr);

// ---------------------------------------------------------------- preview

// One random key per server process that every preview and app address
// carries: 32 lower-case hexadecimal characters, never written anywhere.
const std::string& preview_key();
// 32 lower-case hexadecimal characters derived from preview_key and a label;
// one label's key tells nothing about another's or about preview_key.
std::string derived_key(const std::string& label);
// The key of one project's preview, derived from preview_key: a previewed
// page sees only its own project's key in its address, and with it can reach
// no other project. A preview address with preview_key itself is redirected
// to the project's own key.
std::string preview_project_key(const std::string& project);
// The same for one project's app address, apart from its preview key: a page
// of the app sees only this key, and an app address with preview_key is
// redirected to it.
std::string app_project_key(const std::string& project);
// The redirect from an address with preview_key to a project's own: no body,
// no referrer, and no CORS header, so a page cannot read through it.
void send_key_redirect(int fd, int status, const std::string& location);

// "/preview/KEY/project/path": a project's files with the sandbox headers and,
// in HTML pages, the storage and console shims. "/app/KEY/project/path": the
// project's running app server through the same sandbox. True when the path
// was theirs and they answered; false to pass it on.
bool serve_app_proxy(int fd, const HttpRequest& req);
bool serve_preview(int fd, const HttpRequest& req);

// The content type the preview serves a file name with (by its extension in
// lower case); "application/octet-stream" for unknown ones.
const char* preview_content_type(const std::string& file_name);
// The storage shim followed by the console shim: two <script> elements.
const std::string& preview_shims();
// The page with the scripts inserted after the '>' of the first "<head", else
// of the first "<html", else of the first "<!doctype" (each found without
// regard to case, with its '>' within the first `window` bytes), else in
// front of the whole page.
std::string inject_after_head(const std::string& html, const std::string& scripts, size_t window = 8000);

// The app proxy's rewriting. Root-relative addresses ("/x", not "//x") in the
// quoted src, href, action, poster, data-src and formaction attributes (HTML
// only) and in CSS url( get the proxy prefix in front.
std::string rewrite_root_urls(const std::string& text, const std::string& prefix, bool css_only);
// An app's Location read as the browser reads it on an http or an https
// page: an absolute http(s) URL whose host is a loopback one in any spelling, or `own_host` (the Host the
// request came with; its port aside), becomes its path, query and fragment,
// and a path that is not below the prefix gets the prefix in front (dot
// segments resolved first). A relative reference ("next", "../x", "..\x",
// "%2e%2e/x", "?q") is resolved against `base`, the request's own path and
// query below the prefix (as the app sees them), never above its "/", and
// gets the prefix in front. Other hosts, other schemes and addresses the
// browser would refuse pass unchanged, and so does an empty one.
std::string rewrite_location(const std::string& value, const std::string& prefix,
                             const std::string& own_host = std::string(), const std::string& base = "/");
// The address in a Refresh value ("0; url=...") rewritten as a Location is;
// "" (the header dropped) when browsers would read two different addresses
// in it and one of them needs the rewriting.
std::string rewrite_refresh(const std::string& value, const std::string& prefix,
                            const std::string& own_host = std::string(), const std::string& base = "/");
// An app's Set-Cookie value as the browser will read it (RFC 6265): the
// cookie's name gets `name_prefix` in front, its Domain and Path attributes
// go, and it gets "Path=" + prefix + "/", so the cookie reaches this app only
// and never touches another's or the server's. "" for a value the browser
// would ignore.
std::string rewrite_set_cookie(const std::string& value, const std::string& prefix, const std::string& name_prefix);
// The browser's Cookie header as the app gets it: only the pieces whose name
// begins with `name_prefix`, that prefix taken off. "" when none is left.
std::string app_cookies(const std::string& value, const std::string& name_prefix);
// The name prefix of one project's app cookies: secret, so that no other
// service on the same host name can set a cookie that reaches the app.
std::string app_cookie_prefix(const std::string& project);
// The script that keeps a page's fetch, XMLHttpRequest, EventSource, forms and
// links below the proxy prefix.
std::string url_fix_shim(const std::string& prefix);

// ---------------------------------------------------------------- folder picker

// The folder picker's two "/api/dev/" routes, given the parsed body.
void dev_open_folder(int fd, const Json& body);
void dev_browse(int fd, const Json& body);
