// The ordered window: items handed on in order whatever order the threads
// finish them in, at most a window of them in flight with each slot held
// by one item, every item made either handed on or dropped exactly once,
// a stop ending the hand-offs, and no thread meaning no run.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "codec/ordered.h"

namespace {

constexpr size_t k_none = SIZE_MAX;

struct ordered_case {
  const char *name;
  codec_ordered_mode mode;
  size_t threads, window, count;
  size_t stop_hand_at;  // the hand of this item returns false (k_none: none)
  size_t fail_make_at;  // the make of this item returns false (k_none: none)
  codec_ordered_result want;
  size_t budget;  // bytes of made items waiting; item k holds 1 + k % 3 (0: no budget)
};

constexpr codec_ordered_mode caller = codec_ordered_caller_hands;
constexpr codec_ordered_mode maker = codec_ordered_maker_hands;

const ordered_case cases[] = {
    {"caller_hands_four_threads", caller, 4, 4, 40, k_none, k_none, codec_ordered_done, 0},
    {"maker_hands_four_threads", maker, 4, 8, 40, k_none, k_none, codec_ordered_done, 0},
    {"caller_hands_one_thread", caller, 1, 1, 12, k_none, k_none, codec_ordered_done, 0},
    {"maker_hands_one_thread", maker, 1, 2, 12, k_none, k_none, codec_ordered_done, 0},
    {"more_threads_than_items", caller, 8, 3, 3, k_none, k_none, codec_ordered_done, 0},
    {"caller_hands_stop_at_ten", caller, 4, 4, 40, 10, k_none, codec_ordered_stopped, 0},
    {"maker_hands_stop_at_ten", maker, 4, 8, 40, 10, k_none, codec_ordered_stopped, 0},
    {"caller_hands_stop_at_first", caller, 3, 3, 20, 0, k_none, codec_ordered_stopped, 0},
    {"caller_hands_make_fails", caller, 4, 4, 40, k_none, 15, codec_ordered_stopped, 0},
    {"maker_hands_make_fails", maker, 4, 8, 40, k_none, 15, codec_ordered_stopped, 0},
    {"caller_hands_no_thread", caller, 0, 4, 10, k_none, k_none, codec_ordered_no_thread, 0},
    {"maker_hands_no_thread", maker, 0, 4, 10, k_none, k_none, codec_ordered_no_thread, 0},
    {"caller_hands_budget", caller, 4, 64, 60, k_none, k_none, codec_ordered_done, 5},
    {"caller_hands_budget_of_one", caller, 3, 64, 30, k_none, k_none, codec_ordered_done, 1},
    {"maker_hands_budget", maker, 4, 64, 60, k_none, k_none, codec_ordered_done, 5},
    {"caller_hands_budget_stop", caller, 4, 64, 60, 20, k_none, codec_ordered_stopped, 5},
};

size_t held_by(size_t k) { return 1 + k % 3; }

enum item_state { k_untouched, k_made, k_handed, k_dropped };

// What the calls saw, under mu.
struct trace {
  const ordered_case *c;
  pthread_t caller_id;
  std::mutex mu;
  std::vector<item_state> state;
  std::vector<size_t> slot_owner;  // [k % window]: the item holding the slot, or k_none
  std::vector<size_t> finished;    // items in the order their makes ended
  std::vector<size_t> handed;
  size_t in_flight = 0, most_in_flight = 0;  // made or being made, not handed on
  size_t waiting = 0, most_waiting = 0;      // bytes of made items not handed on
  int opens = 0, closes = 0;
  bool faults = false;  // a slot shared, an item handed twice, a hand off the calling thread
};

bool t_open(void *ctx, void **area) {
  trace *t = static_cast<trace *>(ctx);
  std::lock_guard<std::mutex> g(t->mu);
  t->opens++;
  *area = t;
  return true;
}

void t_close(void *ctx, void *area) {
  trace *t = static_cast<trace *>(ctx);
  std::lock_guard<std::mutex> g(t->mu);
  t->closes++;
  if (area != t) t->faults = true;
}

bool t_make(void *ctx, void *, size_t k) {
  trace *t = static_cast<trace *>(ctx);
  const size_t slot = k % t->c->window;
  {
    std::lock_guard<std::mutex> g(t->mu);
    if (t->slot_owner[slot] != k_none || t->state[k] != k_untouched) t->faults = true;
    t->slot_owner[slot] = k;
    t->most_in_flight = std::max(t->most_in_flight, ++t->in_flight);
  }
  // The first item of every four takes longest, so later ones finish first.
  if (k % 4 == 0) {
    timespec d = {0, 3000000};
    nanosleep(&d, nullptr);
  }
  std::lock_guard<std::mutex> g(t->mu);
  if (k == t->c->fail_make_at) {  // nothing of it stays
    t->slot_owner[slot] = k_none;
    t->in_flight--;
    return false;
  }
  t->state[k] = k_made;
  t->finished.push_back(k);
  t->most_waiting = std::max(t->most_waiting, t->waiting += held_by(k));
  return true;
}

size_t t_held(void *, size_t k) { return held_by(k); }

bool t_hand(void *ctx, size_t k) {
  trace *t = static_cast<trace *>(ctx);
  std::lock_guard<std::mutex> g(t->mu);
  if (t->state[k] != k_made || t->slot_owner[k % t->c->window] != k) t->faults = true;
  if (t->c->mode == caller && !pthread_equal(pthread_self(), t->caller_id)) t->faults = true;
  t->state[k] = k_handed;
  t->slot_owner[k % t->c->window] = k_none;
  t->in_flight--;
  t->waiting -= held_by(k);
  t->handed.push_back(k);
  return k != t->c->stop_hand_at;
}

void t_drop(void *ctx, size_t k) {
  trace *t = static_cast<trace *>(ctx);
  std::lock_guard<std::mutex> g(t->mu);
  if (t->state[k] != k_made) t->faults = true;
  t->state[k] = k_dropped;
}

class Ordered : public ::testing::TestWithParam<ordered_case> {};
[[maybe_unused]] void PrintTo(const ordered_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Ordered, HandsOnInOrderWithinTheWindow) {
  const ordered_case &c = GetParam();
  trace t;
  t.c = &c;
  t.caller_id = pthread_self();
  t.state.assign(c.count, k_untouched);
  t.slot_owner.assign(c.window, k_none);
  codec_ordered o = {};
  o.count = c.count;
  o.window = c.window;
  o.threads = c.threads;
  o.mode = c.mode;
  o.ctx = &t;
  o.open = t_open;
  o.close = t_close;
  o.make = t_make;
  o.hand = t_hand;
  o.drop = t_drop;
  o.budget = c.budget;
  o.held = c.budget ? t_held : nullptr;
  EXPECT_EQ(codec_ordered_run(&o), c.want);
  if (c.budget) {
    // Taken only while fewer than budget bytes waited: at most the budget
    // less one, and what each thread was making then (3 bytes at most).
    EXPECT_LE(t.most_waiting, c.budget - 1 + 3 * (c.threads + (c.mode == maker)));
  }

  EXPECT_FALSE(t.faults);
  EXPECT_LE(t.most_in_flight, c.window);
  EXPECT_EQ(t.opens, t.closes);
  // Handed on: 0, 1, 2, ... with nothing skipped.
  for (size_t i = 0; i < t.handed.size(); i++) ASSERT_EQ(t.handed[i], i);
  if (c.want == codec_ordered_no_thread) {
    EXPECT_EQ(t.opens, 0);
    EXPECT_TRUE(t.finished.empty());
    return;
  }
  size_t last = c.count;  // the item the run stopped at
  if (c.stop_hand_at != k_none) last = c.stop_hand_at;
  if (c.fail_make_at != k_none) last = c.fail_make_at;
  if (c.stop_hand_at != k_none) {
    EXPECT_EQ(t.handed.size(), c.stop_hand_at + 1);
  } else if (c.fail_make_at != k_none) {
    EXPECT_LE(t.handed.size(), c.fail_make_at);
  } else {
    EXPECT_EQ(t.handed.size(), c.count);
  }
  // Every item made was handed on or dropped; none was taken past the window.
  for (size_t k = 0; k < c.count; k++) {
    EXPECT_NE(t.state[k], k_made) << "item " << k << " neither handed on nor dropped";
    if (t.state[k] == k_dropped) {
      EXPECT_GE(k, t.handed.size());
    }
    if (t.state[k] != k_untouched) {
      EXPECT_LT(k, last + c.window);
    }
  }
  // With four threads or more some later make ends first even on a loaded
  // machine; with two, the scheduler may well run them in turn.
  if (c.threads >= 4 && c.count >= 12 && c.want == codec_ordered_done) {
    EXPECT_FALSE(std::is_sorted(t.finished.begin(), t.finished.end()))
        << "the makes ended in order: the test did not exercise the window";
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, Ordered, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<ordered_case> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
