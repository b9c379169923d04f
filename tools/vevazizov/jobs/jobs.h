// The job-hunt tools: the pipeline store, the job board scout, the follow-ups,
// the resume helpers, the address guesser, the outreach threads, the
// cover-letter checker, the LinkedIn profile checker and the offer tool. This is what other folders may call:
//   - the pipeline store (roduvi/pipeline.json, its vocabulary, schema check
//     and reports), which every job-hunt tool reads and writes through;
//   - the value operations the tools share (the pipeline file's save, Python's
//     == and < on values, the strict date-stamp reader) and `reply_words`, the
//     words of a user's reply, which the order tickets read a yes with.
// Everything else in this folder is private to it.
#pragma once

#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_tracker.h"
