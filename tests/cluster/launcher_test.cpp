// Where the launcher's variables put a process.
#include "cluster/launcher.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Feeds launcherPlace from a map, so the result does not depend on the environment the test runs
// in. A name missing from the map reads as nullptr, as getenv gives for an unset variable; the
// other pointers stay valid while the map lives, which covers the call.
LauncherPlace placeOf(const std::map<std::string, std::string>& variables) {
  return launcherPlace([&](const char* name) -> const char* {
    const auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second.c_str();
  });
}

TEST(LauncherPlace, ReadsEachLaunchersVariables) {
  struct Case {
    std::map<std::string, std::string> variables;
    bool launched;
    int rank;
    int size;
  };
  // A rank or size of -1 means unknown. The presence of a variable is enough for launched, even
  // when its text is unusable.
  const Case cases[] = {
      {{}, false, -1, -1},
      {{{"OMPI_COMM_WORLD_RANK", "2"}, {"OMPI_COMM_WORLD_SIZE", "4"}, {"PMIX_RANK", "2"}}, true, 2, 4},
      {{{"PMIX_RANK", "3"}}, true, 3, -1},  // srun --mpi=pmix gives no size
      {{{"PMI_RANK", "1"}, {"PMI_SIZE", "2"}}, true, 1, 2},
      {{{"PMI_SIZE", "2"}}, true, -1, 2},
      {{{"PMI_RANK", "x1"}, {"PMI_SIZE", "2 "}}, true, -1, -1},  // not numbers: the variables do not say
      {{{"PMI_RANK", "-1"}}, true, -1, -1},
  };
  for (const Case& c : cases) {
    const LauncherPlace place = placeOf(c.variables);
    EXPECT_EQ(place.launched, c.launched);
    EXPECT_EQ(place.rank, c.rank);
    EXPECT_EQ(place.size, c.size);
  }
}

}  // namespace
