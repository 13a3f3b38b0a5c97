#include "tavrel/fleetview/stream_coalescer.h"

#include <utility>

namespace tavrel::fleetview {

StreamCoalescer::StreamCoalescer(std::chrono::milliseconds period, Encoder encoder)
    : period_(period), encoder_(std::move(encoder)) {}

StreamCoalescer::~StreamCoalescer() { stop(); }

void StreamCoalescer::start() {
  if (running_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void StreamCoalescer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  batched_.notify_all();
  if (running_.exchange(false) && thread_.joinable()) thread_.join();
}

void StreamCoalescer::markChanged(const std::string& key) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = pending_.empty();
    pending_.insert(key);
  }
  if (first) changed_.notify_one();
}

bool StreamCoalescer::flush() {
  std::vector<std::string> keys;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    keys.assign(pending_.begin(), pending_.end());
    pending_.clear();
  }
  if (keys.empty()) return false;
  auto json = std::make_shared<const std::string>(encoder_(keys));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = StreamBatch{latest_.sequence + 1, std::move(json)};
  }
  batched_.notify_all();
  return true;
}

std::optional<StreamBatch> StreamCoalescer::waitForBatch(std::uint64_t after,
                                                         std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!batched_.wait_for(lock, timeout, [&] { return stopped_ || latest_.sequence > after; }) || stopped_) {
    return std::nullopt;
  }
  return latest_;
}

std::uint64_t StreamCoalescer::latestSequence() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_.sequence;
}

// Waits for a change, then for the rest of the period since the last batch, and batches what came.
void StreamCoalescer::run() {
  Clock::time_point last_batch = Clock::now() - period_;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_) {
    changed_.wait(lock, [&] { return stopped_ || !pending_.empty(); });
    if (changed_.wait_until(lock, last_batch + period_, [&] { return stopped_; })) break;
    // Kept to the period's beat, so that the time a batch takes does not add up; after a quiet spell the
    // beat starts again from this batch.
    const Clock::time_point due = last_batch + period_;
    lock.unlock();
    flush();
    const Clock::time_point now = Clock::now();
    last_batch = now - due > period_ ? now : due;
    lock.lock();
  }
}

}  // namespace tavrel::fleetview
