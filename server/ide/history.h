// History checkpoints: saved copies of a project's files in the data
// directory, with what the "history/" actions and their tests use. Private to
// server/ide/ (other folders reach checkpoints through the routes).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "server/base/base.h"

// <data directory>/.zolva_history/<project>; not created here.
std::string history_dir(const std::string& project);

// True only for ids of the form checkpoints are made with: decimal
// milliseconds, "-", six lowercase hexadecimal digits. Anything else (a NUL,
// "..", "/", an empty text) could name a path other than one checkpoint.
bool valid_checkpoint_id(const std::string& id);

// Makes a checkpoint of the project folder and returns its id, or "" with err
// set. Prunes the project's checkpoints to the newest 50 afterwards.
std::string history_create(const std::string& project, const std::string& dir, const std::string& label,
                           const std::string& kind, std::string& err);

// The project's checkpoint folders (those holding "meta.json"), newest first.
std::vector<std::string> history_list(const std::string& project);

// The parsed "meta.json" of a checkpoint folder; an empty object when it
// cannot be read or parsed.
Json history_meta(const std::string& checkpoint);

// Calls fn(path, path relative to root with '/' between folders) for each
// regular file below root, in directory order, skipping symbolic links, the
// folders every walk skips and ".zolva"; stops after `limit` files or at the
// first error of the iteration.
void walk_project(const std::string& root, const std::function<void(const std::string&, const std::string&)>& fn,
                  size_t limit);
