#include "cluster/launcher.h"

#include <cstdlib>

namespace {

// A whole non-negative decimal number, else -1.
int wholeNumber(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 1 << 30) return -1;
  return static_cast<int>(value);
}

}  // namespace

LauncherPlace launcherPlace(const std::function<const char*(const char*)>& variable) {
  LauncherPlace place;
  // Open MPI's own, PMIx (srun --mpi=pmix), and the PMI of MPICH's launchers.
  for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"}) {
    const char* value = variable(name);
    if (value == nullptr) continue;
    place.launched = true;
    if (place.rank < 0) place.rank = wholeNumber(value);
  }
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE"}) {
    const char* value = variable(name);
    if (value == nullptr) continue;
    place.launched = true;
    if (place.size < 0) place.size = wholeNumber(value);
  }
  return place;
}
