// The reaping decisions of the IDE janitor, apart from its thread so they can
// be checked without waiting hours.
#pragma once

#include <cstdint>
#include <memory>

struct AppProc;

// Idle limits in seconds of the monotonic clock.
constexpr int64_t kTermIdleLimit = 10800;     // a terminal nobody used for 3 hours
constexpr int64_t kAppIdleLimit = 7200;       // an app server nobody looked at for 2 hours
constexpr int64_t kEndedAppIdleLimit = 3600;  // an ended app server left unwatched for 1 hour

// Whether a terminal is killed as idle at `now`: it still runs and its last
// activity lies more than the limit back.
bool term_idle_due(bool closed, int64_t last_seen, int64_t now);
// Whether an app server is stopped as idle at `now`.
bool app_idle_due(bool exited, int64_t last_seen, int64_t now);

// Ends an app already taken out of the table: SIGTERM to its process group,
// SIGKILL a moment later, each only while the group still exists.
void app_end(const std::shared_ptr<AppProc>& p);

// One round of the janitor at `now`: kills idle terminals and stops idle app
// servers. Takes the two table locks one after the other, never together.
void janitor_sweep(int64_t now);
