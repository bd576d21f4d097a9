#pragma once
// How long a rank of a job waits for the others before it asks which of them
// stopped, and whom it then blames. Times are milliseconds of any steady clock
// (the caller's), so the rules can be tried with a clock of one's own.
#include <cstdint>
#include <vector>

// A rank's view of the pace of its job: the longest stretch of work it did
// between two waits (loading the data, its share of an epoch). The ranks do the
// same work on shares of one size, so a wait much longer than that means a rank
// makes no progress.
struct Watchdog {
  int64_t floorMs = 60000;  // never less patient than this
  int64_t factor = 20;      // times the longest stretch of work
  int64_t longestWorkMs = 0;
  int64_t workSinceMs = -1;  // when the last wait ended; -1 before the first
};

// A wait begins at now: the work since the last wait counts towards the pace.
void startWaiting(Watchdog& watchdog, int64_t now);
// The wait ended at now: work begins.
void stopWaiting(Watchdog& watchdog, int64_t now);
// How long a wait may last before the ranks are asked whether they still answer.
int64_t patienceMs(const Watchdog& watchdog);
// How long the ranks are given to answer once asked: a rank at work answers at
// its next wait, within one stretch of work.
int64_t graceMs(const Watchdog& watchdog);

// How long a rank waits for MPI to start the job (MPI_Init, which waits for every
// rank without a bound of its own) before it ends the job, in seconds: a minute
// for rank 0, which says so, and half a minute more for the others, which say so
// only when rank 0 did not end the job first.
int startBoundSeconds(int rank);

// Whom a rank blames after the ranks were asked: answered[r] says whether rank r
// answered (the asking rank counts as answered). stopped is the lowest rank that
// did not answer, or -1 when all did; speaker, the lowest rank that did, says so
// for the job (every asking rank finds the same one, so it is said once).
struct Verdict {
  int stopped = -1;
  int speaker = -1;
};
Verdict judgeAnswers(const std::vector<char>& answered);
