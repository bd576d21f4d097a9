#include <new>
#include <stdexcept>

#include "app/commands.h"
#include "text/console_text.h"
#include "app/fatal.h"
#include "app/named_commands.h"
#include "app/options.h"
#include "cluster/cluster.h"
#include "platform/signals.h"
#include "platform/standard_output.h"

int main(int argc, char** argv) {
  // Under an MPI launcher the ranks of the job replay one run (cluster/); alone,
  // this is one process, as without MPI.
  ClusterJob job;
  if (MaybeError refusal = joinCluster(&argc, &argv, job, errorText)) endJob(job, *refusal);
  // One console: rank 0's. A rank that ends on its own says so itself, by rank.
  setEndingRank(job.rank);
  installOutOfMemoryHandler();
  installSignalHandlers();
  const char* const* args = argv;
  const Mode mode = selectMode(argc, args);
  // Only training runs in every rank; the other modes are rank 0's alone, out of
  // the job (their end, even a fatal one, is nobody else's).
  if (mode != Mode::Training && mode != Mode::NamedTraining) {
    leaveCluster(job, false);
    if (job.rank != 0) return 0;
  }
  int status = 0;
  try {
    switch (mode) {
      case Mode::Usage: printUsage(); break;
      case Mode::Training: status = runTrainingCommand(argc, args, ScorerSettings(), job); break;
      case Mode::Classification: status = runClassificationCommand(argc, args); break;
      case Mode::NamedTraining: status = runNamedTraining(argc, args, job); break;
      case Mode::NamedClassification: status = runNamedClassification(argc, args); break;
      case Mode::Help: status = runHelpCommand(); break;
      case Mode::Version: status = runVersionCommand(); break;
      case Mode::Unknown:
        writeStandardOutput(unknownModeText());
        status = 1;
        break;
    }
  } catch (const std::bad_alloc&) {
    fatal(errorOf(ErrorKind::OutOfMemory));
  } catch (const std::length_error&) {
    fatal(errorOf(ErrorKind::OutOfMemory));
  }
  status = finishStandardOutput(status);
  leaveCluster(job);
  return status;
}
