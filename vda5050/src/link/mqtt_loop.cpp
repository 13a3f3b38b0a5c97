/*
 * Runs one thread that waits in epoll for the sockets and deadlines of its clients and for tasks
 * from other threads. post queues a task under the mutex and wakes the thread through an eventfd;
 * runAndWait also waits for the task to finish. The client table and the deadlines are used
 * without a lock, so watch, schedule and remove belong on the loop thread. Each round serves
 * sockets, then deadlines, then posted tasks.
 */
#include "tavrel/vda5050/mqtt_loop.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

#include "robot/log.h"

namespace tavrel::vda5050 {
namespace {

constexpr int kEventsPerWait = 256;

// The eventfd's own entry is told apart from the clients' by this address.
char wake_marker;

std::uint32_t interest(bool want_write) {
  // Write interest is asked for only on demand: a socket with room to send counts as writable and
  // would keep waking the loop.
  return EPOLLIN | EPOLLRDHUP | (want_write ? static_cast<std::uint32_t>(EPOLLOUT) : 0u);
}

void runGuarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    robot::log_error("MqttLoop: a task threw — %s", error.what());
  } catch (...) {
    robot::log_error("MqttLoop: a task threw");
  }
}

}  // namespace

MqttLoop::MqttLoop() = default;

MqttLoop::~MqttLoop() { stop(); }

bool MqttLoop::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return true;
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = &wake_marker;
  if (epoll_fd_ < 0 || wake_fd_ < 0 || epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event) != 0) {
    robot::log_error("MqttLoop: cannot set up epoll — %s", std::strerror(errno));
    if (epoll_fd_ >= 0) close(epoll_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
    epoll_fd_ = wake_fd_ = -1;
    return false;
  }
  running_ = true;
  try {
    thread_ = std::thread(&MqttLoop::spin, this);
  } catch (const std::exception& error) {
    running_ = false;
    robot::log_error("MqttLoop: could not start its thread — %s", error.what());
    return false;
  }
  return true;
}

void MqttLoop::stop() {
  {
    // Cleared under the mutex: a post either lands before it, and runs below, or is refused.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  wake();
  // A thread cannot join itself, so stop must be called from outside the loop.
  if (thread_.joinable()) thread_.join();
  thread_id_ = std::thread::id();
  // Run by the caller, while epoll_fd_ is still open, as a task may call remove. This also
  // releases a runAndWait whose task was still queued.
  runPosted();
  close(epoll_fd_);
  close(wake_fd_);
  epoll_fd_ = wake_fd_ = -1;
  clients_.clear();
  deadlines_.clear();
}

bool MqttLoop::post(std::function<void()> task) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return false;
    // A queue that is not empty already has its wake-up: three posts before the loop takes them
    // cost one write.
    first = posted_.empty();
    posted_.push_back(std::move(task));
  }
  // One wake-up for a run of posts: the loop takes them all at once.
  if (first) wake();
  return true;
}

void MqttLoop::runAndWait(const std::function<void()>& task) {
  // Waiting here for a task that only this same thread could run would never end.
  if (onLoopThread()) return runGuarded(task);
  bool done = false;
  const bool posted = post([&] {
    runGuarded(task);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done = true;
    }
    done_.notify_all();
  });
  if (!posted) return runGuarded(task);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return done; });
}

void MqttLoop::watch(MqttLoopClient& client, int fd, bool want_write) {
  Watched& watched = clients_[&client];
  if (watched.fd == fd && watched.want_write == want_write) return;
  epoll_event event{};
  event.events = interest(want_write);
  // spin turns this address back into the client, so a client must be removed before it is
  // destroyed.
  event.data.ptr = &client;
  if (watched.fd >= 0 && watched.fd != fd) {
    // A socket the library closed has left epoll by itself; this is for one still open.
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, watched.fd, nullptr);
  }
  if (fd >= 0) {
    const int operation = watched.fd == fd ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(epoll_fd_, operation, fd, &event) != 0) {
      // A closed socket's number given out again reads as new to us but may be known to epoll, and
      // the other way round.
      const int retry = errno == EEXIST ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
      // Example: socket 7 is closed and 7 is given out again with another want_write; MOD fails
      // with ENOENT and ADD succeeds.
      if (epoll_ctl(epoll_fd_, retry, fd, &event) != 0) {
        robot::log_error("MqttLoop: cannot watch socket %d — %s", fd, std::strerror(errno));
      }
    }
  }
  watched.fd = fd;
  watched.want_write = want_write;
}

void MqttLoop::schedule(MqttLoopClient& client, Clock::time_point deadline) {
  Watched& watched = clients_[&client];
  if (watched.deadline == deadline) return;
  // The entry is found by its old time, so it must go before the field changes. max() stands for
  // no deadline and is not stored.
  if (watched.deadline != Clock::time_point::max()) deadlines_.erase({watched.deadline, &client});
  watched.deadline = deadline;
  if (deadline != Clock::time_point::max()) deadlines_.insert({deadline, &client});
}

void MqttLoop::remove(MqttLoopClient& client) {
  const auto it = clients_.find(&client);
  if (it == clients_.end()) return;
  if (it->second.fd >= 0) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  if (it->second.deadline != Clock::time_point::max()) deadlines_.erase({it->second.deadline, &client});
  clients_.erase(it);
}

void MqttLoop::spin() {
  thread_id_ = std::this_thread::get_id();
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // A write to a connection the peer has closed then returns EPIPE instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  epoll_event events[kEventsPerWait];
  while (running_) {
    const int count = epoll_wait(epoll_fd_, events, kEventsPerWait, waitMilliseconds());
    if (count < 0 && errno != EINTR) {
      robot::log_error("MqttLoop: epoll_wait failed — %s", std::strerror(errno));
      break;
    }
    bool posted = false;
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == &wake_marker) {
        posted = true;
        continue;
      }
      const std::uint32_t ready = events[i].events;
      auto* client = static_cast<MqttLoopClient*>(events[i].data.ptr);
      // Posted work may remove clients, so it runs only after the events of this wait.
      client->socketReady(ready & EPOLLIN, ready & EPOLLOUT, ready & (EPOLLERR | EPOLLHUP | EPOLLRDHUP));
    }
    // After the sockets, so that data just received can still move a deadline before it is
    // checked.
    runDeadlines();
    if (posted) {
      std::uint64_t drained = 0;
      // Emptied before the tasks are taken: a post that comes in between writes again and wakes
      // the next round. The other way round, this read could swallow the wake-up of a task left in
      // the queue.
      if (read(wake_fd_, &drained, sizeof drained) < 0 && errno != EAGAIN) {
        robot::log_warning("MqttLoop: reading its eventfd failed — %s", std::strerror(errno));
      }
      runPosted();
    }
  }
}

int MqttLoop::waitMilliseconds() const {
  if (deadlines_.empty()) return -1;
  const auto left = deadlines_.begin()->first - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounded up, so that a deadline is never woken for a moment early and waited for again.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void MqttLoop::runDeadlines() {
  const Clock::time_point now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    MqttLoopClient* client = deadlines_.begin()->second;
    // Taken out and marked as none before the call, so deadlineReached may schedule anew or remove
    // the client. A new time at or before now is served in this same loop.
    deadlines_.erase(deadlines_.begin());
    clients_[client].deadline = Clock::time_point::max();
    client->deadlineReached(now);
  }
}

void MqttLoop::runPosted() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out so that tasks run without the mutex and may post; what they post to a running
    // loop waits for the next round.
    tasks.swap(posted_);
  }
  for (const auto& task : tasks) runGuarded(task);
}

void MqttLoop::wake() {
  const std::uint64_t one = 1;
  // EAGAIN means the counter is full, so the eventfd is readable already and the thread will wake.
  if (write(wake_fd_, &one, sizeof one) < 0 && errno != EAGAIN) {
    robot::log_warning("MqttLoop: waking its thread failed — %s", std::strerror(errno));
  }
}

}  // namespace tavrel::vda5050
