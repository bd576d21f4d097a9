// Tasks on a thread of their own: each runs once, after the one before, and the
// caller sees what a task did once it has waited for it (or the thread is gone).
#include "platform/task_thread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(TaskThread, RunsEachTaskAfterTheOneBeforeOffTheCallersThread) {
  std::vector<int> order;
  std::vector<std::thread::id> ran;
  {
    TaskThread thread;
    waitForTask(thread);  // none started: returns at once
    for (int i = 0; i < 3; ++i) {
      startTask(thread, [&order, &ran, i] {
        order.push_back(i);
        ran.push_back(std::this_thread::get_id());
      });
    }
    waitForTask(thread);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    startTask(thread, [&order] { order.push_back(3); });
  }  // the last task has run when the thread goes
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  for (const std::thread::id& id : ran) EXPECT_NE(id, std::this_thread::get_id());
}
