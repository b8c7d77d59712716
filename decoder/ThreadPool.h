// ThreadPool: a fixed set of workers draining one FIFO task queue. Each task's
// result or exception comes back through the future enqueue returns.
//
// The batch functions create one pool per call; destroying the pool runs every
// task queued so far, then joins the workers. enqueue may be called from any
// thread while the pool is running; the destructor must not race with enqueue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

class ThreadPool {
 public:
  explicit ThreadPool(size_t num_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;

  template <class F, class... Args>
  auto enqueue(F &&f, Args &&...args)
      -> std::future<typename std::invoke_result<F, Args...>::type>;

  // Workers started by all pools so far: the tests read how many a call's
  // pool had.
  static size_t workers_started() { return started_total.load(); }

 private:
  void worker_loop();
  void stop_and_join();

  std::vector<std::thread> worker_threads;
  std::deque<std::function<void()>> task_queue;
  std::mutex task_mutex;
  std::condition_variable task_ready;
  bool stopping;
  inline static std::atomic<size_t> started_total{0};
};

inline ThreadPool::ThreadPool(size_t num_threads) : stopping(false) {
  // A pool without workers would never run a task and its futures would block
  // forever.
  if (num_threads == 0) {
    throw std::invalid_argument("ThreadPool needs at least one worker thread");
  }
  worker_threads.reserve(num_threads);
  try {
    for (size_t i = 0; i < num_threads; ++i) {
      worker_threads.emplace_back([this] { worker_loop(); });
      started_total.fetch_add(1, std::memory_order_relaxed);
    }
  } catch (...) {
    // Never leave started workers running unjoined.
    stop_and_join();
    throw;
  }
}

inline void ThreadPool::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(task_mutex);
      task_ready.wait(lock, [this] { return stopping || !task_queue.empty(); });
      if (stopping && task_queue.empty()) return;
      task = std::move(task_queue.front());
      task_queue.pop_front();
    }
    task();
  }
}

template <class F, class... Args>
auto ThreadPool::enqueue(F &&f, Args &&...args)
    -> std::future<typename std::invoke_result<F, Args...>::type> {
  using Result = typename std::invoke_result<F, Args...>::type;
  auto task = std::make_shared<std::packaged_task<Result()>>(
      std::bind(std::forward<F>(f), std::forward<Args>(args)...));
  std::future<Result> result = task->get_future();
  {
    std::unique_lock<std::mutex> lock(task_mutex);
    if (stopping) throw std::runtime_error("enqueue on stopped ThreadPool");
    task_queue.emplace_back([task] { (*task)(); });
  }
  task_ready.notify_one();
  return result;
}

inline void ThreadPool::stop_and_join() {
  {
    std::unique_lock<std::mutex> lock(task_mutex);
    stopping = true;
  }
  task_ready.notify_all();
  for (std::thread &worker : worker_threads) worker.join();
}

inline ThreadPool::~ThreadPool() { stop_and_join(); }
