// Saved agent sessions of the browser application: per project, two files a
// session in ".zolva_agent/<project>/" (the opaque data and its metadata).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"

namespace {

constexpr size_t kMaxData = 6000000;
constexpr size_t kMaxMeta = 60000;
constexpr size_t kMaxDataRead = 6500000;
constexpr size_t kMaxMetaRead = 64000;
constexpr size_t kMaxListed = 200;
constexpr size_t kKeptSessions = 100;
constexpr char kMetaEnd[] = ".meta.json";

bool valid_session_id(const std::string& id) {
  if (id.empty() || id.size() > 48) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Names of the folder's entries that end in ".meta.json"; none when the
// folder cannot be read.
std::vector<std::string> meta_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (ends_with(name, kMetaEnd)) names.push_back(std::move(name));
  }
  closedir(d);
  return names;
}

Json ok_json() {
  Json o{JsonObject{}};
  o["ok"] = true;
  return o;
}

void list_sessions(int sock, const std::string& folder) {
  std::vector<std::pair<double, Json>> found;
  for (const std::string& name : meta_names(folder)) {
    auto text = read_small(folder + "/" + name, kMaxMetaRead);
    if (!text) continue;
    Json meta;
    try {
      meta = parse_json(*text);
    } catch (...) {
      continue;
    }
    double key = 0;
    if (const Json* u = meta.get("updated"); u && u->is_number()) key = u->as_number();
    found.emplace_back(key, std::move(meta));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  JsonArray sessions;
  for (size_t i = 0; i < found.size() && i < kMaxListed; ++i) sessions.push_back(std::move(found[i].second));
  Json o{JsonObject{}};
  o["sessions"] = std::move(sessions);
  send_json(sock, 200, o);
}

// Keeps the newest sessions by the modification time of their metadata file.
void prune_sessions(const std::string& folder) {
  std::vector<std::pair<struct timespec, std::string>> metas;
  for (const std::string& name : meta_names(folder)) {
    struct stat st;
    if (stat((folder + "/" + name).c_str(), &st) != 0) continue;
    metas.emplace_back(st.st_mtim, name);
  }
  if (metas.size() <= kKeptSessions) return;
  std::sort(metas.begin(), metas.end(), [](const auto& a, const auto& b) {
    if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec > b.first.tv_sec;
    return a.first.tv_nsec > b.first.tv_nsec;
  });
  for (size_t i = kKeptSessions; i < metas.size(); ++i) {
    const std::string& name = metas[i].second;
    const std::string id = name.substr(0, name.size() - (sizeof kMetaEnd - 1));
    unlink((folder + "/" + name).c_str());
    unlink((folder + "/" + id + ".json").c_str());
  }
}

void save_session(int sock, const std::string& folder, const std::string& data_path_,
                  const std::string& meta_path, const Json& body) {
  const std::string data = get_string(body, "data");
  if (data.empty() || data.size() > kMaxData) {
    send_error(sock, 413, "The session is too large to save.");
    return;
  }
  const Json* meta = body.get("meta");
  if (!meta || !meta->is_object()) {
    send_error(sock, 400, "Missing session meta.");
    return;
  }
  const std::string meta_text = dump_json(*meta);
  if (meta_text.size() > kMaxMeta) {
    send_error(sock, 413, "Session meta too large.");
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!write_file_private(data_path_, data) || !write_file_private(meta_path, meta_text)) {
    send_error(sock, 500, "Could not save the session.");
    return;
  }
  prune_sessions(folder);
  send_json(sock, 200, ok_json());
}

}  // namespace

void agent_sessions(int sock, const std::string& action, const std::string& project, const Json& body) {
  const std::string folder = data_path(".zolva_agent") + "/" + project;
  if (action == "agent/list") {
    list_sessions(sock, folder);
    return;
  }
  const std::string id = get_string(body, "id");
  if (!valid_session_id(id)) {
    send_error(sock, 400, "Invalid session id.");
    return;
  }
  const std::string data_file = folder + "/" + id + ".json";
  const std::string meta_file = folder + "/" + id + kMetaEnd;
  if (action == "agent/delete") {
    unlink(data_file.c_str());
    unlink(meta_file.c_str());
    send_json(sock, 200, ok_json());
  } else if (action == "agent/save") {
    save_session(sock, folder, data_file, meta_file, body);
  } else if (action == "agent/load") {
    auto text = read_small(data_file, kMaxDataRead);
    if (!text) {
      send_error(sock, 404, "That session no longer exists.");
      return;
    }
    Json o{JsonObject{}};
    o["data"] = std::move(*text);
    send_json(sock, 200, o);
  } else {
    send_error(sock, 404, "Unknown agent action.");
  }
}
