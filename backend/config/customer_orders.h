// How far back the lists of online customer orders reach: set by the
// counter's customer orders dialog, read by the waiter app's own request for
// customer orders. Process-wide, read and written whole from any task; not
// kept across restarts.
#pragma once

#include <atomic>
#include <cstdint>

namespace qd::config {

// Minutes; any integer the counter sends becomes the window.
inline std::atomic<int64_t> custOrderMinutes{90};

}  // namespace qd::config
