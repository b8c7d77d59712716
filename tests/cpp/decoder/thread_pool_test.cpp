/*
 * Exercises ThreadPool only through the futures its enqueue returns and through the end of its
 * scope. With one worker, tasks run in the order they were queued. Leaving the scope runs every
 * queued task before the pool is gone, and each future then holds its value. A task's exception
 * reaches its caller through get(). Once the destructor has stopped the pool, enqueue throws
 * runtime_error. Zero workers is refused at construction.
 */
#include "ThreadPool.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrder) {
  std::vector<int> order;
  std::vector<std::future<void>> done;
  {
    ThreadPool pool(1);
    // The lambda captures i by value, so each task records its own index and not the loop's final
    // value.
    for (int i = 0; i < 50; ++i) done.push_back(pool.enqueue([&order, i] { order.push_back(i); }));
  }
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  // This check runs after the pool's scope has closed, so the destructor must have run all 50
  // tasks first. With a single worker they run in FIFO order, which gives exactly 0..49.
  EXPECT_EQ(order, expected);
}

TEST(ThreadPool, DestructorDrainsTheQueueAndResultsComeBack) {
  std::atomic<int> ran{0};
  std::vector<std::future<int>> results;
  {
    ThreadPool pool(3);
    for (int i = 0; i < 100; ++i) {
      results.push_back(pool.enqueue(
          [&ran](int x) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            ++ran;
            return x * x;
          },
          i));
    }
  }
  // Checked after the scope ends: 100 means the destructor finished every queued task rather than
  // dropping the ones still waiting.
  EXPECT_EQ(ran.load(), 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(results[i].get(), i * i);
}

TEST(ThreadPool, TaskExceptionComesBackThroughItsFuture) {
  ThreadPool pool(2);
  auto bad = pool.enqueue([]() -> int { throw std::out_of_range("task failed"); });
  auto good = pool.enqueue([] { return 7; });
  // The good task still yields its value although the other task on the same pool threw.
  EXPECT_EQ(good.get(), 7);
  try {
    bad.get();
    FAIL() << "no exception";
  } catch (const std::out_of_range &e) {
    EXPECT_STREQ(e.what(), "task failed");
  }
}

TEST(ThreadPool, StoppedPoolRefusesNewTasks) {
  // A task keeps queueing until the destructor has set the stop flag. The
  // bound only turns a pool that never stops into a failure: no load keeps
  // the destructor from its first step that long.
  std::future<std::string> outcome;
  {
    ThreadPool pool(1);
    outcome = pool.enqueue([&pool] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (std::chrono::steady_clock::now() < give_up) {
        try {
          pool.enqueue([] {});
        } catch (const std::runtime_error &e) {
          return std::string(e.what());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      return std::string("never stopped");
    });
  }
  EXPECT_EQ(outcome.get(), "enqueue on stopped ThreadPool");
}

TEST(ThreadPool, ZeroWorkersIsRefused) {
  // The pool must refuse zero workers, since with none no queued task would ever run.
  EXPECT_THROW(ThreadPool pool(0), std::invalid_argument);
}

}  // namespace
