#pragma once

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace tavrel_test {

// The kernel's id of the calling thread, as /proc/self/task names it.
inline pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True once the thread sleeps in a futex wait (a condition variable or a mutex), read from the kernel's
// view of it; false when the deadline passes first. Lets a test know that a worker really is blocked
// before it acts, without guessing with a sleep. The id may still be 0 (not learnt yet) at the call.
inline bool waitUntilBlockedInFutex(const std::atomic<pid_t>& tid,
                                    std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string task = "/proc/self/task/" + std::to_string(tid.load());
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t after_name = line.rfind(')');
    const bool sleeping = after_name != std::string::npos && line.compare(after_name, 3, ") S") == 0;
    std::ifstream syscall_file(task + "/syscall");
    long number = -1;
    syscall_file >> number;
    if (sleeping && number == SYS_futex) return true;
    std::this_thread::yield();
  }
  return false;
}

// While it lives, every new thread of the process fails to start: the default stack size is set far
// beyond the address space, so pthread_create returns EAGAIN and std::thread throws.
class ThreadCreationFails {
 public:
  ThreadCreationFails() {
    ::pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
    ::pthread_setattr_default_np(&huge);
    ::pthread_attr_destroy(&huge);
  }
  ~ThreadCreationFails() {
    ::pthread_setattr_default_np(&saved_);
    ::pthread_attr_destroy(&saved_);
  }
  ThreadCreationFails(const ThreadCreationFails&) = delete;
  ThreadCreationFails& operator=(const ThreadCreationFails&) = delete;

 private:
  pthread_attr_t saved_;
};

// Runs `call` on its own thread and tells whether it finished within the timeout; the thread is joined
// when the probe is destroyed. Made inside code that may hold a lock, it shows whether that lock is
// free without ever deadlocking: keep the probe alive until the lock holder has returned.
class CallOnAnotherThread {
 public:
  explicit CallOnAnotherThread(std::function<void()> call)
      : done_(std::async(std::launch::async, std::move(call))) {}

  bool finishedWithin(std::chrono::steady_clock::duration timeout) const {
    return done_.wait_for(timeout) == std::future_status::ready;
  }

 private:
  std::future<void> done_;
};

}  // namespace tavrel_test
