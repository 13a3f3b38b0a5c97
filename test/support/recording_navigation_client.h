#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/types.h"

namespace tavrel_test {

// A NavigationClient that records every call in order and answers as configured. Thread-safe: the
// executor's worker calls it while the test thread configures it and waits for calls.
class RecordingNavigationClient : public tavrel::NavigationClient {
 public:
  enum class CallKind { DISPATCH, CANCEL };

  struct Call {
    CallKind kind;
    std::uint64_t mission_id;
    bool operator==(const Call& other) const { return kind == other.kind && mission_id == other.mission_id; }
    friend std::ostream& operator<<(std::ostream& out, const Call& call) {
      return out << (call.kind == CallKind::DISPATCH ? "dispatch(" : "cancel(") << call.mission_id << ")";
    }
  };

  // What a call does after it was recorded.
  enum class Throw { NOTHING, STD_EXCEPTION, OTHER };

  // Runs on the calling thread after the call was recorded and before it answers or throws, without the
  // client's lock held: it may block (a gate) or call back into the system.
  using Hook = std::function<void(const Call& call)>;

  static constexpr std::chrono::seconds kDefaultWait{5};

  static Call dispatched(std::uint64_t id) { return {CallKind::DISPATCH, id}; }
  static Call cancelled(std::uint64_t id) { return {CallKind::CANCEL, id}; }

  bool dispatch(const std::shared_ptr<const tavrel::Mission>& mission) override {
    const Call call{CallKind::DISPATCH, mission ? mission->id : tavrel::kInvalidMissionId};
    bool accept = true;
    Throw behaviour = Throw::NOTHING;
    Hook hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
      missions_.push_back(mission);
      accept = accept_;
      behaviour = dispatch_throws_;
      hook = hook_;
    }
    cv_.notify_all();
    if (hook) hook(call);
    throwAs(behaviour, "dispatch refused by exception");
    return accept;
  }

  void cancelActive(std::uint64_t mission_id) override {
    const Call call{CallKind::CANCEL, mission_id};
    Throw behaviour = Throw::NOTHING;
    Hook hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
      behaviour = cancel_throws_;
      hook = hook_;
    }
    cv_.notify_all();
    if (hook) hook(call);
    throwAs(behaviour, "cancel failed by exception");
  }

  void setAccept(bool accept) {
    std::lock_guard<std::mutex> lock(mutex_);
    accept_ = accept;
  }

  void setDispatchThrows(Throw behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    dispatch_throws_ = behaviour;
  }

  void setCancelThrows(Throw behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_throws_ = behaviour;
  }

  void setHook(Hook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

  // Every dispatch and cancellation, in call order.
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  // The missions handed to dispatch, in order, as the client received them.
  std::vector<std::shared_ptr<const tavrel::Mission>> missions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return missions_;
  }

  std::vector<std::uint64_t> dispatchedIds() const { return idsOf(CallKind::DISPATCH); }
  std::vector<std::uint64_t> cancelledIds() const { return idsOf(CallKind::CANCEL); }

  // True once at least `count` calls (dispatches and cancellations) were seen; false when the deadline
  // passes first. The deadline is on the steady clock, so simulated middleware time does not affect it.
  bool waitForCalls(std::size_t count, std::chrono::steady_clock::duration timeout = kDefaultWait) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }

  bool waitForDispatches(std::size_t count,
                         std::chrono::steady_clock::duration timeout = kDefaultWait) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return missions_.size() >= count; });
  }

 private:
  static void throwAs(Throw behaviour, const char* text) {
    if (behaviour == Throw::STD_EXCEPTION) throw std::runtime_error(text);
    if (behaviour == Throw::OTHER) throw 42;
  }

  std::vector<std::uint64_t> idsOf(CallKind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint64_t> ids;
    for (const auto& call : calls_) {
      if (call.kind == kind) ids.push_back(call.mission_id);
    }
    return ids;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
  std::vector<std::shared_ptr<const tavrel::Mission>> missions_;
  bool accept_ = true;
  Throw dispatch_throws_ = Throw::NOTHING;
  Throw cancel_throws_ = Throw::NOTHING;
  Hook hook_;
};

}  // namespace tavrel_test
