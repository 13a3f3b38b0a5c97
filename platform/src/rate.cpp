/*
 * Paces a loop by deadlines on the steady clock; a caller that arrives late gets no burst of
 * catch-up turns, since the next period counts from now.
 */
#include "robot/rate.h"

#include <thread>

namespace robot {

Rate::Rate(double hz)
    : period_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(hz > 0.0 ? 1.0 / hz : 0.0))),
      next_(std::chrono::steady_clock::now() + period_) {}

void Rate::sleep() {
  const auto now = std::chrono::steady_clock::now();
  if (next_ > now) std::this_thread::sleep_until(next_);
  next_ = next_ > now ? next_ + period_ : now + period_;
}

}  // namespace robot
