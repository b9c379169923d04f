// Code checks, project diagnostics, problem reports, answer feedback and the
// update check: the router's two entries, and what the "/api/dev/" router, the
// benchmarks and the tests use besides.
#pragma once

#include <string>

#include "server/base/base.h"

struct HttpRequest;

// The router's entries to this folder: true when the path was theirs and they
// answered (refusals included), false when nothing was sent.
bool handle_quality_api(int fd, const HttpRequest& req);  // reports, checks, feedback
bool handle_update_api(int fd, const HttpRequest& req);   // "/api/update/..."


// The running version, compared with the update feed and sent with reports.
inline constexpr const char kQualityAppVersion[] = "2.0.0";

// ---------------------------------------------------------------- scrubbing

// The text with secrets and personal paths replaced: private-key blocks and
// credentials inside URLs first, then signed tokens, vendor keys, keyword
// values, long tokens, e-mail addresses and home folders. Every rule is a
// hand-written scanner that runs in time linear in the text, so a report of
// any size can neither stall nor overflow a stack. Never fails.
std::string scrub_report(std::string text);

// ZOLVA_REPORTS is exactly "off" or "0"; read at every call.
bool reports_disabled();

// ---------------------------------------------------------------- handlers

// "/api/report": validates, scrubs, and posts (or echoes, in a dry run).
void handle_report(int fd, const Json& body);
// "/api/feedback": scrubs, logs locally, optionally shares a copy.
void handle_feedback(int fd, const Json& body);
// "/api/check/code": syntax check, then build and one run in the sandbox.
void handle_check_code(int fd, const Json& body);
// Why a snippet is not run, or "" when it may be (inside the sandbox).
std::string check_impure(const std::string& language_id, const std::string& code);
// "/api/dev/diagnostics": the project's problems from its installed checkers.
void dev_diagnostics(int fd, const Json& body);
// What one checker printed, read into problems as the diagnostics list them
// (500 at most). checker: "node" (text is standard error then output, err the
// standard error alone), "bash", "php" and "go vet" (file is the project
// folder with its "/"), else a compiler-style checker named by checker. file
// is the file checked. Throws std::out_of_range for a line or column number
// past 32 bits.
void read_checker_output(const std::string& checker, const std::string& text, const std::string& err,
                         const std::string& file, JsonArray& problems);

// ---------------------------------------------------------------- update check

// Below 0, 0 or above 0 as version a is older than, equal to or newer than b.
int version_compare(const std::string& a, const std::string& b);
// Whether a download address is trusted (see update.cpp).
bool update_url_ok(const std::string& url);
// ZOLVA_UPDATE_URL when set and not empty, else the maker's feed.
std::string update_feed_url();
