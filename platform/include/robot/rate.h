#pragma once

#include <chrono>

namespace robot {

// Paces a loop at a fixed frequency on the steady clock.
class Rate {
 public:
  explicit Rate(double hz);

  // Sleeps until the next cycle starts; a cycle that overran starts the next one at once.
  void sleep();

 private:
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace robot
