#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrel::vda5050 {

// What the loop drives: one MQTT client's socket and its timer. Both calls run on the loop's thread.
class MqttLoopClient {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~MqttLoopClient() = default;
  // The socket given to MqttLoop::watch is ready; `failed` for an error or a hang-up of the peer.
  virtual void socketReady(bool readable, bool writable, bool failed) = 0;
  // The deadline given to MqttLoop::schedule has come.
  virtual void deadlineReached(Clock::time_point now) = 0;
};

// One thread that owns the sockets of any number of MQTT links (a vehicle node has one, a fleet host a
// thousand): it waits on epoll for their sockets and on the earliest of their deadlines, and runs the work
// other threads post. A link's client library is only ever called on this thread, so it needs no lock and
// starts no thread of its own. Owned by the program that owns the links; started before they are, stopped
// after. The loop thread blocks SIGPIPE, so that a peer gone mid-write is a failed write, not a signal.
class MqttLoop {
 public:
  using Clock = MqttLoopClient::Clock;

  MqttLoop();
  ~MqttLoop();
  MqttLoop(const MqttLoop&) = delete;
  MqttLoop& operator=(const MqttLoop&) = delete;

  // Idempotent; false, with a logged line, when epoll or the thread cannot be had.
  bool start();
  // Ends the thread, then runs what was posted and not yet run on the calling thread; idempotent.
  void stop();
  bool running() const { return running_; }
  bool onLoopThread() const { return std::this_thread::get_id() == thread_id_; }

  // Runs `task` on the loop thread, in the order posted. False when the loop is not running.
  bool post(std::function<void()> task);
  // Runs `task` on the loop thread and returns once it ran; at once on the calling thread when that is the
  // loop thread or the loop is not running (nothing else touches the clients then).
  void runAndWait(const std::function<void()>& task);

  // On the loop thread only. `fd` -1 watches nothing; the same fd again only updates the interest.
  void watch(MqttLoopClient& client, int fd, bool want_write);
  // On the loop thread only; Clock::time_point::max() clears the deadline.
  void schedule(MqttLoopClient& client, Clock::time_point deadline);
  // On the loop thread only: forgets the client's socket and deadline.
  void remove(MqttLoopClient& client);

 private:
  struct Watched {
    int fd = -1;
    bool want_write = false;
    Clock::time_point deadline = Clock::time_point::max();
  };

  void spin();
  int waitMilliseconds() const;
  void runDeadlines();
  void runPosted();
  void wake();

  int epoll_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd: posted work is waiting
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};

  // The loop thread's only.
  std::unordered_map<MqttLoopClient*, Watched> clients_;
  std::set<std::pair<Clock::time_point, MqttLoopClient*>> deadlines_;

  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::function<void()>> posted_;  // guarded by mutex_
};

}  // namespace tavrel::vda5050
