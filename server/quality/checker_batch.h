// One checker run over many files of a project with a single start: inside
// the confinement box, or, where no box can be made and the checker reads
// nothing but the file it is given, bare with the box's limits. Private to
// server/quality.
#pragma once

#include <string>
#include <vector>

#include "server/ide/capture.h"

struct ProjectLife;

struct CheckerBatch {
  std::string program;             // full path of the checker
  std::vector<std::string> fixed;  // its arguments before the file
  // The last argument of each run, in order, as the checker gets it: a
  // project file's name is written "./" + its relative path, so that no
  // name can be read as an option or a response file.
  std::vector<std::string> last;
  int seconds = 15;                // time limit of each run
  size_t cap = 100000;             // bytes kept of each stream of each run
  std::vector<std::string> shown;  // host files the box shows besides the project and the program
  bool box_only = false;           // never run outside the box (it reads what a file names)
};

struct BatchResult {
  // One per run that ended (or was stopped by the time limit), in the order
  // of `last`; runs after one that never ended are missing.
  std::vector<Captured> runs;
  // Not empty: nothing ran, because the batch must be boxed and no box can
  // be made here; why, as one sentence.
  std::string refused;
};

// Runs the batch with the project folder `root` as working folder (read-only
// in the box). box_why: "" on the first call of a request; once a box cannot
// be made it holds why, and later batches of the request do not try again.
BatchResult run_checker_batch(const CheckerBatch& batch, const std::string& root, ProjectLife* life,
                              std::string& box_why);
