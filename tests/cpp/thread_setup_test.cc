// Setting a thread up: every registered step once per thread, before the thread's work.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/thread_setup.h"

namespace tev::support {
namespace {

std::atomic<int> steps_run{0};
thread_local int steps_run_here = 0;
const ThreadSetupStep kCountStep{[] {
  ++steps_run;
  ++steps_run_here;
}};

TEST(ThreadSetup, EachStepRunsOncePerThread) {
  ASSERT_TRUE(prepare_thread());
  const int before = steps_run.load();
  ASSERT_TRUE(prepare_thread());
  EXPECT_EQ(steps_run.load(), before);
  for (int i = 0; i < 3; ++i) {
    std::thread fresh([] {
      EXPECT_EQ(steps_run_here, 0);
      EXPECT_TRUE(prepare_thread());
      EXPECT_TRUE(prepare_thread());
      EXPECT_EQ(steps_run_here, 1);
    });
    fresh.join();
  }
  EXPECT_EQ(steps_run.load(), before + 3);
}

}  // namespace
}  // namespace tev::support
