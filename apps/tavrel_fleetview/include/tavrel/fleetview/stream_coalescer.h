#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Turns the stream of changed vehicles into one batch per period: however often a vehicle changes in a
// period, its summary goes to the page once, encoded once for every page that listens. The MQTT watcher
// marks vehicles changed; the HTTP server's stream handlers wait for the next batch. The first change
// after a quiet period goes out at once, later ones at most one period after they came.
namespace tavrel::fleetview {

struct StreamBatch {
  std::uint64_t sequence = 0;               // 1, 2, 3 ... in the order they were made
  std::shared_ptr<const std::string> json;  // the changed vehicles' summaries, a JSON array
};

class StreamCoalescer {
 public:
  using Clock = std::chrono::steady_clock;
  // Encodes the summaries of these vehicles; called on the coalescer's thread, without its lock held.
  using Encoder = std::function<std::string(const std::vector<std::string>& keys)>;

  StreamCoalescer(std::chrono::milliseconds period, Encoder encoder);
  ~StreamCoalescer();
  StreamCoalescer(const StreamCoalescer&) = delete;
  StreamCoalescer& operator=(const StreamCoalescer&) = delete;

  // Idempotent; without start, flush makes the batches (as tests do).
  void start();
  // Ends the thread and wakes every waiter; idempotent.
  void stop();

  void markChanged(const std::string& key);
  // Makes a batch of what changed since the last one; false when nothing did.
  bool flush();
  // The newest batch once its sequence is past `after`; nothing at the timeout or once stopped.
  std::optional<StreamBatch> waitForBatch(std::uint64_t after, std::chrono::milliseconds timeout);
  std::uint64_t latestSequence() const;

 private:
  void run();

  const std::chrono::milliseconds period_;
  const Encoder encoder_;
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // the thread waits for changes
  std::condition_variable batched_;  // the stream handlers wait for batches
  std::set<std::string> pending_;
  StreamBatch latest_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace tavrel::fleetview
