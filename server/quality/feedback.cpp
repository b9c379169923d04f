// Answer feedback: one scrubbed line per request in a size-rotated local log,
// and optionally a reduced copy shared with the maker's back end.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/quality/backend.h"
#include "server/quality/quality.h"

namespace {

// Serialises the size test, the rotation and the append.
std::mutex g_feedback_mu;

constexpr long long kRotateAbove = 5000000;

void append_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_feedback_mu);
  const std::string log = data_path(".zolva_feedback.jsonl");
  struct stat st;
  if (stat(log.c_str(), &st) == 0 && st.st_size > kRotateAbove)
    rename(log.c_str(), data_path(".zolva_feedback.old.jsonl").c_str());
  // "e": close-on-exec; the log is private like every state file.
  FILE* f = fopen(log.c_str(), "abe");
  if (!f) return;
  fchmod(fileno(f), 0600);
  fwrite(line.data(), 1, line.size(), f);
  fclose(f);
}

}  // namespace

void handle_feedback(int fd, const Json& body) {
  const std::string kind = get_string(body, "kind", "bad_answer");
  if (kind != "bad_answer" && kind != "good_answer" && kind != "fixed") {
    send_error(fd, 400, "Unknown feedback type.");
    return;
  }
  const Json* sh = body.get("share");
  const bool share = sh && sh->is_bool() && sh->as_bool();
  // Questions and answers often carry keys, paths and addresses: the free
  // texts pass the report scrubber before they are stored or shared.
  Json rec;
  rec["at"] = static_cast<long long>(now_ms());
  rec["kind"] = kind;
  rec["question"] = cut_utf8_copy(scrub_report(get_string(body, "question")), 8000);
  rec["answer"] = cut_utf8_copy(scrub_report(get_string(body, "answer")), 16000);
  rec["model"] = cut_utf8_copy(scrub_report(get_string(body, "model")), 200);
  rec["mode"] = cut_utf8_copy(get_string(body, "mode"), 40);
  rec["note"] = cut_utf8_copy(scrub_report(get_string(body, "note")), 2000);
  rec["lang"] = cut_utf8_copy(get_string(body, "lang"), 40);
  rec["share"] = share;
  append_line(dump_json(rec) + "\n");

  Json answer;
  answer["ok"] = true;
  answer["saved"] = true;
  answer["shared"] = false;
  const char* off = getenv("ZOLVA_FEEDBACK_SHARE");
  if (share && !(off && strcmp(off, "0") == 0)) {
    Json copy;
    for (const char* k : {"kind", "question", "answer", "model", "mode", "note", "lang"}) copy[k] = rec[k];
    copy["app_version"] = cut_utf8_copy(get_string(body, "app_version", kQualityAppVersion), 20);
    long long status = 0;
    std::string err = backend_post(
        env_or("ZOLVA_FEEDBACK_URL", std::string(kBackendBase) + "/rest/v1/zolva_feedback"), copy, status);
    if (err == "\x01rate") err = "HTTP " + std::to_string(status);
    answer["shared"] = err.empty();
    if (!err.empty()) answer["share_error"] = err;
  }
  send_json(fd, 200, answer);
}
