#pragma once
// Where an MPI launcher (mpirun, srun, mpiexec) says a process stands in its
// job: the variables its launchers give every process they start. The program
// reads no setting of its own from them.
#include <functional>

struct LauncherPlace {
  bool launched = false;  // some launcher's variable is there
  int rank = -1;          // -1: the variables do not say
  int size = -1;
};

// Reads the place from variable(name), which returns nullptr for a variable
// that is not set (std::getenv in the program).
LauncherPlace launcherPlace(const std::function<const char*(const char*)>& variable);
