#include <csignal>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "app/drivers.h"
#include "app/options.h"
#include "genetic/random.h"
#include "platform/clock.h"
#include "platform/fatal.h"

int main(int argc, char** argv) {
  installOutOfMemoryHandler();
  // A write past the file size limit fails like one on a full disk, so a save reports it
  // and removes its temporary file instead of the process being killed halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  seedRandom(calendarSeconds());
  const char* const* args = argv;
  int status = 0;
  try {
    switch (selectMode(argc, args)) {
      case Mode::Usage:
        printUsage();
        break;
      case Mode::Training:
        status = runTraining(argc, args);
        break;
      case Mode::Classification:
        runClassification(argc, args);
        break;
      case Mode::Unknown:
        std::printf("argv[1] t-train, r-run\n");
        break;
    }
  } catch (const std::bad_alloc&) {
    fatal("out of memory\n");
  } catch (const std::length_error&) {
    fatal("out of memory\n");
  }
  std::fflush(stdout);
  return status;
}
