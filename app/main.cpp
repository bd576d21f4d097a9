#include <cstdio>
#include <new>
#include <stdexcept>

#include "app/commands.h"
#include "app/options.h"
#include "platform/clock.h"
#include "platform/fatal.h"
#include "platform/random.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  installOutOfMemoryHandler();
  installSignalHandlers();
  seedRandom(calendarSeconds());
  const char* const* args = argv;
  int status = 0;
  try {
    switch (selectMode(argc, args)) {
      case Mode::Usage:
        printUsage();
        break;
      case Mode::Training:
        status = runTrainingCommand(argc, args);
        break;
      case Mode::Classification:
        status = runClassificationCommand(argc, args);
        break;
      case Mode::Unknown:
        std::printf("argv[1] t-train, r-run\n");
        status = 1;
        break;
    }
  } catch (const std::bad_alloc&) {
    fatal("out of memory\n");
  } catch (const std::length_error&) {
    fatal("out of memory\n");
  }
  return finishStandardOutput(status);
}
