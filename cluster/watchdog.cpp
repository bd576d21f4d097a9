/*
 * Keeps the longest stretch of work between two waits in the caller's Watchdog and scales both
 * time limits from it.
 */
#include "cluster/watchdog.h"

#include <algorithm>

// Leaves workSinceMs set, so a second call without stopWaiting between them would count waiting as
// work.
void startWaiting(Watchdog& watchdog, int64_t now) {
  if (watchdog.workSinceMs >= 0) {
    watchdog.longestWorkMs = std::max(watchdog.longestWorkMs, now - watchdog.workSinceMs);
  }
}

void stopWaiting(Watchdog& watchdog, int64_t now) { watchdog.workSinceMs = now; }

int64_t patienceMs(const Watchdog& watchdog) {
  return std::max(watchdog.floorMs, watchdog.factor * watchdog.longestWorkMs);
}

// With the default floor, a 1000 ms stretch gives 5000 and a 4000 ms one 8000.
int64_t graceMs(const Watchdog& watchdog) { return std::max(watchdog.floorMs / 12, 2 * watchdog.longestWorkMs); }

int startBoundSeconds(int rank) { return rank <= 0 ? 60 : 90; }

Verdict judgeAnswers(const std::vector<char>& answered) {
  Verdict verdict;
  for (size_t r = 0; r < answered.size(); ++r) {
    if (answered[r] && verdict.speaker < 0) verdict.speaker = static_cast<int>(r);
    if (!answered[r] && verdict.stopped < 0) verdict.stopped = static_cast<int>(r);
  }
  // An empty answered leaves both at -1.
  return verdict;
}
