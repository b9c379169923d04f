// Private to the install folder: the library of packs' shared pieces.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "server/base/base.h"

// Held across each library install and uninstall: they read, change and
// write the receipts and plugins.json, and a second one in between would
// lose the first one's change.
extern std::mutex g_lib_install_mu;

// The extensions folder (absolute), its six sub-folders ensured.
std::string ext_root();
// The same path, nothing created.
std::string ext_path();
bool lib_id_ok(const std::string& id);
std::string lib_receipt_path();
// The receipts' items; false (and empty) when the file exists but cannot be
// read as receipts, so that it is never overwritten by a smaller copy.
bool lib_receipts_read(JsonObject& out);
JsonObject lib_receipts();
// False when the file could not be written (the old one then stays).
bool lib_save_receipts(const JsonObject& items);

std::string library_index_url();
std::string library_base_url();
bool library_url_ok(const std::string& url, bool& local);
std::string library_get(const std::string& url, size_t max_bytes, std::string& error);
Json library_index(bool refresh, std::string& error);
// One shard file of the catalogue (version 3 or else 2), unpacked; "" with
// error set on failure. Cached on disk, with an offline copy for version 3.
std::string lib_catalog_get(int version, const std::string& file, bool refresh, std::string& error);
std::string lib_v2_cache_dir();
// An item's detail object from the detail shards.
std::optional<Json> lib_v2_detail(const std::string& id, std::string& error);

// The checks of catalogue entries, downloaded file names and typed values.
// Each is one pattern run on PCRE2 with its limits, so a value of any length
// is checked, never able to overflow a stack.
// Address, pinned package and argument rules of MCP entries.
bool lib_https_url(const std::string& text);
bool lib_pkg_ok(const std::string& text);
bool lib_flag_ok(const std::string& text);
// "name==version" of PyPI (pip and uvx); a docker image pinned by tag (not
// "latest") or digest.
bool lib_pypi_pinned(const std::string& text);
bool lib_image_pinned(const std::string& text);
// A value typed into an address, a header name, an environment name.
bool lib_url_value_ok(const std::string& text);
bool lib_header_name_ok(const std::string& text);
bool lib_env_name_ok(const std::string& text);
// A community item's "owner/name" repository and 40-digit commit.
bool lib_source_ok(const std::string& repo, const std::string& commit);
// A shard file name of the catalogue, version 3 or 2.
bool lib_catalog_file_ok(const std::string& file, bool v3);
// A pack file's path (scripted packs allow a few more kinds), a community
// item's file path.
bool lib_file_ok(const std::string& path, bool scripted);
bool lib_community_file_ok(const std::string& path, const std::string& kind);
// ext/mcp.json as an object holding "mcpServers"; nothing (error set) when
// it cannot be used.
std::optional<Json> lib_mcp_load(std::string& error);
// Stops and drops the live connection of the global server of that name.
void lib_mcp_forget(const std::string& name);

// Answers with an error body; `conflict` marks one the user can override.
void lib_fail(int fd, int status, const std::string& message, bool conflict = false);
// True when the path exists (a link counts, never followed).
bool lib_exists(const std::string& path);
// Removes root/rel with everything in it, never following a link out of
// root; errors ignored.
void lib_remove_below(const std::string& root, const std::string& rel);
// plugins.json as an object; false when it exists but is not one (it is
// then never replaced by a copy that lacks the other plugins).
bool lib_read_plugins(const std::string& path, Json& out);
// Moves the staged skill or plugin folder <stage_root>/<stage_name> into
// <ext>/<kind>s/<id>, switches a plugin on in plugins.json and records
// `receipt` under the id. The earlier copy stays aside until all is saved
// and comes back when a step fails; then false with status and message set
// (the caller drops the staging folder and answers).
// Puts an MCP server's definition into mcp.json under id and records its
// receipt (the fields given, plus "installed_at" and "mcp"), under the library
// lock; mcp.json is put back when the receipt cannot be saved. False when it
// has answered a failure; had_receipt tells an update from a first install.
bool lib_place_mcp_server(int fd, const Json& body, const std::string& id, const Json& def, JsonObject receipt,
                          bool& had_receipt);

bool lib_place_staged(const std::string& ext, const std::string& kind, const std::string& id,
                      const std::string& stage_root, const std::string& stage_name, JsonObject& receipts,
                      Json receipt, int& status, std::string& message);

// Installs a community item of the sharded catalogue (skills and plugins)
// found by its detail record; answers the request.
void lib_install_community(int fd, const Json& body, const std::string& id, const Json& item);

// Routes of "/api/dev/library/".
void lib_install(int fd, const Json& body);
void lib_uninstall(int fd, const Json& body);
