#include "app/drivers.h"
#include "app/options.h"

void runClassification(int argc, const char* const* argv) {
  RunSettings settings;
  (void)readClassificationOptions(argc, argv, settings);
}
