// Helpers of the resume checker that the job-hunt tools share.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/val.h"

namespace vevazizov::roduvi_resume {

// The member stored under key, by reference (a null value when absent). The
// value must be a dict; callers only ask a loaded pipeline for its lists.
vove::Val& at(vove::Val& dict, const char* key);
// The case-folding key of one code point for case-insensitive matching.
std::uint32_t ckey(std::uint32_t cp);

}  // namespace vevazizov::roduvi_resume
