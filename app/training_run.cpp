#include "app/drivers.h"
#include "app/options.h"
#include "platform/fatal.h"

void runTraining(int argc, const char* const* argv) {
  RunSettings settings;
  TrainingOptions options = readTrainingOptions(argc, argv, settings);
  if (options.refusal != nullptr) fatal("%s", options.refusal);
}
