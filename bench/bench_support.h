#pragma once

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "robot_protocol_msgs/order.h"

// Helpers shared by the benchmark programs: a main that fails on functional errors, quiet logging,
// the order shapes that are measured, and the bare mutex/condition-variable hand-off that the floors
// are built from.
namespace tavrel_bench {

// Marks the run as failed (the program then exits with 1) and stops the benchmark. A smoke run in
// ctest thus catches a benchmark that no longer does what it measures.
void fail(benchmark::State& state, const std::string& message);

// Runs the benchmarks named on the command line; 1 when an argument is unknown or a benchmark failed.
int runBenchmarks(int argc, char** argv);

// Takes --<name>=<value> out of the arguments before the benchmark library sees them; `value` keeps what it
// held when the flag is not given.
void takeFlag(int& argc, char** argv, const std::string& name, std::string& value);
void takeFlag(int& argc, char** argv, const std::string& name, double& value);

// Drops info lines (every state change of the manager is one) instead of writing them to stderr, so
// the terminal's speed is not measured; they are still formatted. Warnings and errors are printed.
void quietLog();

// What the measured orders carry, counted by node and edge index from 1: a plain action on every
// `action_every`-th node, a compound action on every `compound_every`-th node (0 = none) and an action
// on every `edge_action_every`-th edge.
struct OrderShape {
  std::size_t nodes = 20;
  std::size_t action_every = 4;
  std::size_t compound_every = 0;
  std::size_t edge_action_every = 5;
};

// A new order of the shape, every node and edge released.
robot_protocol_msgs::Order makeOrder(const std::string& order_id, const OrderShape& shape);

// The parameters that load the VDA 5050 plug-in from `library_path` as the mission source "bench_orders"
// of the sources under "bench".
std::string orderSourceParameters(const std::string& library_path);

// The compound action that the orders use, and the catalogue that defines it, as parameter text to be
// put under an adapter instance's name.
extern const char* const kCompoundName;
std::string catalogueParameters(const std::string& instance);

// An unbounded queue with one mutex and one condition variable: the least any hand-off between two
// threads costs. The flag is set under the mutex and the waiter notified after it is released.
template <class T>
class HandOff {
 public:
  void push(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(value));
    }
    cv_.notify_one();
  }

  // False once closed.
  bool pop(T& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    if (closed_) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }

  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace tavrel_bench
