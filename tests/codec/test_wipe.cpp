// codec_wipe and codec_wipe_stack against the stack as it is left: a
// function copies a secret into a local array a few frames down and
// returns; the region below the test is then copied out by a function that
// is never inlined. A secret cleared with codec_wipe (whose stores an
// optimiser may not drop, as it may a memset before the array goes out of
// scope) or by codec_wipe_stack from a caller must be gone; one left alone
// must be found, which shows the probe sees the frames.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "codec/wipe.h"

namespace {

constexpr size_t k_probe_bytes = 128 * 1024;  // stack below the test read back
constexpr int k_depth = 4;                    // frames between the caller and the secret
const char k_secret[] = "codec-wipe-secret-Zq81";

__attribute__((noinline)) void clear_stack() {
  unsigned char area[k_probe_bytes];
  std::memset(area, 0, sizeof area);
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

// The region's bytes as they are: the assembler statement tells the
// compiler the array may hold anything.
__attribute__((noinline)) std::string read_stack() {
  unsigned char area[k_probe_bytes];
  __asm__ __volatile__("" : : "r"(area) : "memory");
  return std::string(reinterpret_cast<const char *>(area), sizeof area);
}

// Copies the secret into a local depth frames down; wipe says whether that
// frame clears it with codec_wipe before it returns.
__attribute__((noinline)) void hold_secret(int depth, bool wipe) {
  char copy[sizeof k_secret];
  std::memcpy(copy, k_secret, sizeof copy);
  __asm__ __volatile__("" : : "r"(copy) : "memory");
  if (depth > 0) hold_secret(depth - 1, wipe);
  __asm__ __volatile__("" : : "r"(copy) : "memory");  // no tail call: the frames stay
  if (wipe) codec_wipe(copy, sizeof copy);  // the last use of copy: a memset here is dropped
}

enum how_t { left_alone, wiped_in_place, wiped_below };

struct wipe_case {
  const char *name;
  how_t how;
  bool found;  // whether the secret is still on the stack
};

const wipe_case k_cases[] = {
    {"left_alone_is_seen", left_alone, true},
    {"codec_wipe_clears_the_local", wiped_in_place, false},
    {"codec_wipe_stack_clears_the_frames_below", wiped_below, false},
};

[[maybe_unused]] void PrintTo(const wipe_case &c, std::ostream *os) { *os << c.name; }

// The secret's frames and, for wiped_below, the clear from their caller.
__attribute__((noinline)) void run(how_t how) {
  hold_secret(k_depth, how == wiped_in_place);
  if (how == wiped_below) codec_wipe_stack(codec_wipe_stack_bytes);
}

class Wipe : public ::testing::TestWithParam<wipe_case> {};

TEST_P(Wipe, SecretOnTheStack) {
  const wipe_case &c = GetParam();
  clear_stack();
  run(c.how);
  std::string stack = read_stack();
  EXPECT_EQ(stack.find(k_secret) != std::string::npos, c.found);
}

INSTANTIATE_TEST_SUITE_P(Cases, Wipe, ::testing::ValuesIn(k_cases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

TEST(Wipe, ZeroLengthAndNull) {
  codec_wipe(nullptr, 0);
  unsigned char b[3] = {1, 2, 3};
  codec_wipe(b + 1, 1);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 3);
}

}  // namespace
