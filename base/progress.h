#pragma once

// How far the running stage has come, for a driver that shows it. A stage
// reports units done of a total; the driver installs a callback that receives
// them. Without a callback a report costs one load of an atomic.
//
// Reports may come from any thread; the callback must be safe for that and
// quick (a driver stores the numbers and draws them from its own thread). A
// stage that does not know its total reports 0 as the total, and the driver
// supplies the one it expects.

namespace stsketch {

// Receives `done` units of `total` (0: unknown).
using ProgressCallback = void (*)(long long done, long long total);

// Installs `callback` (nullptr: none) and clears the units that add_progress
// has counted. Returns the callback installed before.
ProgressCallback set_progress_callback(ProgressCallback callback);

// Reports `done` of `total`.
void report_progress(long long done, long long total);

// Adds `units` to the units done that this call counts across threads and
// reports the sum of `total`.
void add_progress(long long units, long long total);

}  // namespace stsketch
