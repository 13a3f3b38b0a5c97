#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/vda5050/mqtt_link.h"

namespace tavrel_test {

// The owner's side of an MqttLink in a test: records what the link hands over, in order, and counts its
// connections; every call only queues, as the link's contract asks. Each wait is bounded.
class RecordingLinkReceiver : public tavrel::vda5050::MqttLinkReceiver {
 public:
  static constexpr std::chrono::seconds kBound{15};

  struct Event {
    tavrel::vda5050::IncomingTopic topic;
    std::string payload;            // received; "(retained)" for a retained message dropped
    std::size_t refused_bytes = 0;  // of a message dropped as too large
    bool operator==(const Event& other) const {
      return topic == other.topic && payload == other.payload && refused_bytes == other.refused_bytes;
    }
  };

  void received(tavrel::vda5050::IncomingTopic topic, std::string payload) override {
    push({topic, std::move(payload), 0});
  }
  void refused(tavrel::vda5050::IncomingTopic topic, std::size_t bytes) override { push({topic, "", bytes}); }
  void refusedRetained(tavrel::vda5050::IncomingTopic topic) override { push({topic, "(retained)", 0}); }
  void connected() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
    }
    cv_.notify_all();
  }

  bool waitForConnections(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kBound, [&] { return connections_ >= count; });
  }
  bool waitForEvents(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kBound, [&] { return events_.size() >= count; });
  }
  // A message received with this payload.
  bool waitForPayload(const std::string& payload) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kBound, [&] {
      return std::any_of(events_.begin(), events_.end(),
                         [&](const Event& e) { return e.payload == payload; });
    });
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  int connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }

 private:
  void push(Event event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;  // guarded by mutex_
  int connections_ = 0;        // guarded by mutex_
};

}  // namespace tavrel_test
