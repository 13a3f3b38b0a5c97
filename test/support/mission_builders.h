#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "tavrel/types.h"

namespace tavrel_test {

using Batch = std::vector<std::shared_ptr<tavrel::Mission>>;

// `count` default missions (each moves to a goal, so every one is a valid batch entry).
inline Batch batchOf(std::size_t count) {
  Batch batch;
  for (std::size_t i = 0; i < count; ++i) batch.push_back(std::make_shared<tavrel::Mission>());
  return batch;
}

inline tavrel::MissionConfig config(double timeout, bool clear_queue_on_failure = true) {
  tavrel::MissionConfig result;
  result.mission_timeout = timeout;
  result.clear_queue_on_failure = clear_queue_on_failure;
  return result;
}

}  // namespace tavrel_test
