#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/types.h"

namespace tavrel_test {

// What FakeSourceAdapter throws when asked for an exception that is not a std::exception.
struct NonStandardError {
  int code = 0;
};

// Scriptable MissionSourceAdapter. The test thread sets it up and inspects it while the event
// processor's worker calls it; every member is guarded by one mutex, and the optional hooks run
// outside it so that they may block (for example to hold the worker at a known point).
class FakeSourceAdapter : public tavrel::MissionSourceAdapter {
 public:
  enum class Throw { NOTHING, STANDARD, NON_STANDARD };

  explicit FakeSourceAdapter(std::string schema = "test.fake") : schema_(std::move(schema)) {}

  // --- set-up -------------------------------------------------------------------------------------
  void setSchema(std::string schema) {
    std::lock_guard<std::mutex> lock(mutex_);
    schema_ = std::move(schema);
  }
  void setConfigureResult(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    configure_result_ = ok;
  }
  // validate returns `ok`; on false it writes `reason`.
  void setValidateResult(bool ok, std::string reason = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    validate_result_ = ok;
    reason_ = std::move(reason);
  }
  // convert returns fresh copies of these missions (empty pointers stay empty), in this mode.
  void setBatch(const std::vector<std::shared_ptr<tavrel::Mission>>& missions,
                tavrel::BatchMode mode = tavrel::REPLACE) {
    std::lock_guard<std::mutex> lock(mutex_);
    batch_ = missions;
    mode_ = mode;
  }
  void setValidateThrow(Throw kind, std::string what = "validate exploded") {
    std::lock_guard<std::mutex> lock(mutex_);
    validate_throw_ = kind;
    validate_what_ = std::move(what);
  }
  void setConvertThrow(Throw kind, std::string what = "convert exploded") {
    std::lock_guard<std::mutex> lock(mutex_);
    convert_throw_ = kind;
    convert_what_ = std::move(what);
  }
  // Runs at the start of every validate / convert call, on the caller's thread, without the lock.
  void setValidateHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    validate_hook_ = std::move(hook);
  }
  void setConvertHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    convert_hook_ = std::move(hook);
  }

  // --- inspection ---------------------------------------------------------------------------------
  int configureCalls() const {
    return read([this] { return configure_calls_; });
  }
  int validateCalls() const {
    return read([this] { return validate_calls_; });
  }
  int convertCalls() const {
    return read([this] { return convert_calls_; });
  }
  std::string configuredName() const {
    return read([this] { return configured_name_; });
  }
  // Every request handed to validate, in call order.
  std::vector<tavrel::MissionRequest> validatedRequests() const {
    return read([this] { return requests_; });
  }

  // Waits until validate has been called at least `count` times; false on timeout.
  bool waitForValidateCalls(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return validate_calls_ >= count; });
  }
  bool waitForConvertCalls(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return convert_calls_ >= count; });
  }

  // --- MissionSourceAdapter -----------------------------------------------------------------------
  bool configure(const std::string& name, robot::NodeHandle& /*node*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++configure_calls_;
    configured_name_ = name;
    return configure_result_;
  }

  std::string schema() const override {
    return read([this] { return schema_; });
  }

  bool validate(const tavrel::MissionRequest& request, std::string& reason) const override {
    runHook(validate_hook_);
    std::unique_lock<std::mutex> lock(mutex_);
    ++validate_calls_;
    requests_.push_back(request);
    cv_.notify_all();
    throwIfAsked(validate_throw_, validate_what_);
    if (!validate_result_) reason = reason_;
    return validate_result_;
  }

  tavrel::ConversionResult convert(const tavrel::MissionRequest& /*request*/) override {
    runHook(convert_hook_);
    std::unique_lock<std::mutex> lock(mutex_);
    ++convert_calls_;
    cv_.notify_all();
    throwIfAsked(convert_throw_, convert_what_);
    tavrel::ConversionResult result;
    result.mode = mode_;
    for (const auto& mission : batch_) {
      result.missions.push_back(mission ? std::make_shared<tavrel::Mission>(*mission) : nullptr);
    }
    return result;
  }

 private:
  template <typename F>
  auto read(F f) const -> decltype(f()) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }

  void runHook(const std::function<void()>& hook_member) const {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = hook_member;
    }
    if (hook) hook();
  }

  // Called with the lock held by a unique_lock that unlocks while the exception propagates.
  static void throwIfAsked(Throw kind, const std::string& what) {
    if (kind == Throw::STANDARD) throw std::runtime_error(what);
    if (kind == Throw::NON_STANDARD) throw NonStandardError{42};
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::string schema_;
  bool configure_result_ = true;
  bool validate_result_ = true;
  std::string reason_;
  std::vector<std::shared_ptr<tavrel::Mission>> batch_;
  tavrel::BatchMode mode_ = tavrel::REPLACE;
  Throw validate_throw_ = Throw::NOTHING;
  Throw convert_throw_ = Throw::NOTHING;
  std::string validate_what_;
  std::string convert_what_;
  std::function<void()> validate_hook_;
  std::function<void()> convert_hook_;

  int configure_calls_ = 0;
  mutable int validate_calls_ = 0;
  int convert_calls_ = 0;
  std::string configured_name_;
  mutable std::vector<tavrel::MissionRequest> requests_;
};

// A mission that moves to a goal and carries no action.
inline std::shared_ptr<tavrel::Mission> goalMission() { return std::make_shared<tavrel::Mission>(); }

// A mission that stays in place and runs one action.
inline std::shared_ptr<tavrel::Mission> actionOnlyMission(const std::string& action_type = "beep") {
  auto mission = std::make_shared<tavrel::Mission>();
  mission->has_goal = false;
  tavrel::Action action;
  action.action.actionType = action_type;
  mission->actions.push_back(action);
  return mission;
}

}  // namespace tavrel_test
