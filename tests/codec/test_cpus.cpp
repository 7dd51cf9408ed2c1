// The processor count: a cgroup v2 cpu.max text read as processors, and
// the count following the calling thread's affinity mask; the mark threads
// wait on.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <ostream>
#include <thread>
#include <vector>

#include "codec/threads.h"

namespace {

struct quota_case {
  const char *text;
  unsigned want;
};

std::ostream &operator<<(std::ostream &os, const quota_case &c) { return os << c.text; }

class Quota : public ::testing::TestWithParam<quota_case> {};

TEST_P(Quota, ReadsProcessors) { EXPECT_EQ(qk_cpu_quota(GetParam().text), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Texts, Quota,
                         ::testing::Values(quota_case{"max 100000\n", 0},       // no quota
                                           quota_case{"200000 100000\n", 2},    // two whole ones
                                           quota_case{"150000 100000\n", 2},    // rounded up
                                           quota_case{"50000 100000\n", 1},     // half of one
                                           quota_case{"100000 0\n", 0},         // no period
                                           quota_case{"0 100000\n", 0},         // no time at all
                                           quota_case{"100000\n", 0},           // no period given
                                           quota_case{"", 0},                   // empty file
                                           quota_case{"x 100000", 0},           // not a number
                                           quota_case{"800000000 1000", 65535}  // capped
                                           ));

// Under a mask of two processors the count is at most two, and back to the
// whole count once the mask is restored.
TEST(CpuCount, FollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const unsigned before = qk_cpu_count();
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "fewer than three processors";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; c++)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &two);
      n++;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const unsigned narrowed = qk_cpu_count();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_GE(narrowed, 1u);
  EXPECT_LE(narrowed, 2u);
  EXPECT_EQ(qk_cpu_count(), before);
  EXPECT_LE(before, (unsigned)CPU_COUNT(&all));
}

// A mark raised in steps by one thread: each waiter sees at least what it
// waited for, and the data written before that raise; after the end, a
// wait for more returns at once with the count reached.
TEST(Mark, WaitersSeeWhatWasWrittenBeforeTheRaise) {
  qk_mark m;
  ASSERT_TRUE(qk_mark_init(&m));
  constexpr uint64_t k_steps = 2000;
  std::vector<uint64_t> made(k_steps, 0);
  std::vector<int> ok(4, 1);  // one int a waiter: no shared word
  std::vector<std::thread> waiters;
  for (int t = 0; t < 4; t++)
    waiters.emplace_back([&, t] {
      for (uint64_t v = 1 + (uint64_t)t; v <= k_steps; v += 7) {
        const uint64_t got = qk_mark_wait(&m, v);
        if (got < v || made[v - 1] != v) ok[t] = 0;
      }
    });
  for (uint64_t i = 0; i < k_steps; i++) {
    made[i] = i + 1;
    qk_mark_raise(&m, i + 1);
  }
  qk_mark_raise(&m, 3);  // lower: the count stays
  qk_mark_end(&m);
  for (std::thread &w : waiters) w.join();
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), 4);
  EXPECT_EQ(qk_mark_wait(&m, k_steps + 100), k_steps);
  qk_mark_free(&m);
}

}  // namespace
