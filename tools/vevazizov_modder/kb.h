// qv kb: the knowledge base of modding field notes. The notes of a knowledge
// folder and their front matter, the schema tables, the note check, search,
// the index files and the command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/val.h"

namespace vove {
struct Parser;
}

namespace vevazizov::modder::kb {

struct Note {
  std::string path;
  std::string rel;
  vove::Val meta;
  std::string body;
};

extern const vove::StrList ROUTES, STATUSES, PLATFORMS, GAME_KEYS, TECH_KEYS, LIST_KEYS, GAME_SECTIONS;
bool in_list(vove::StrList list, const std::string& word);

std::string local_root();
std::string REPO();
std::string BRANCH();
// The web host of the shared repository (its clone and pull-request pages).
std::string web_host();
std::string cache_root();
std::vector<Note> notes(const std::string& root);
std::pair<vove::Val, std::string> parse(const std::string& path);
std::pair<vove::Val, std::string> parse_text(const std::string& text);
std::vector<std::string> strlist(const vove::Val& v);
std::vector<std::string> strs(const vove::Val& v);
std::string mstr(const vove::Val& meta, const std::string& key);
std::string slug(const std::string& s);

std::string resolve_abs(const std::filesystem::path& p);
std::pair<std::vector<std::string>, std::vector<std::string>> check_note(const std::string& path,
                                                                         const std::string& root);

struct Term {
  std::string text;
  bool word_start = false;
};
std::vector<std::vector<Term>> groups_of(const std::vector<std::string>& query);
std::size_t term_count(const Term& term, const std::string& text, std::size_t cap);
std::vector<vove::Val> search(const std::string& root, const std::vector<std::string>& query, const std::string& game,
                              const std::string& engine, const std::string& route, long long limit);

std::pair<std::string, std::vector<vove::Val>> build_index(const std::string& root);
std::string index_json(const std::vector<vove::Val>& records);
// Writes INDEX.md and index.json of the knowledge folder, each whole under a
// temporary name and renamed, so a full disk leaves the old index rather than
// half of a new one. The number of notes indexed.
std::size_t write_index(const std::string& root);

// The folder to search or show: --root, QV_KB, the clone around the working
// folder, else the cached copy.
std::string resolve_root(const std::string& root, bool remote);

std::string sync(bool quiet);
std::string new_note(const std::string& root, const std::string& game, const std::string& title,
                     const std::string& kind, const std::string& from_scan, const std::string& engine,
                     const std::string& route, const std::string& agent, const std::string& out);
std::string pr_head(const std::string& branch, const std::string& address);
void open_pr(const std::string& note, bool yes);

extern const char* const DOC;
void reg(vove::Parser& p);
int main_(const vove::Val& args);

}  // namespace vevazizov::modder::kb

namespace vevazizov::modder::publish {

struct Pat {
  std::string label;
  std::string pattern;
  int flags = 0;
};
const std::vector<Pat>& SECRET_PATTERNS();
const std::vector<Pat>& DECOMP_PATTERNS();
bool may_match(const Pat& pat, const std::string& text);
bool pat_search(const Pat& pat, const std::string& text);

extern const char* const DOC;
void reg(vove::Parser& p);
int main_(const vove::Val& args);
int check(const std::string& mod, const std::string& game);

}  // namespace vevazizov::modder::publish
