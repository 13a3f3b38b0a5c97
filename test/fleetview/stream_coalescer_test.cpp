/*
 * Checks how changed keys are gathered into numbered batches and handed to those who wait for
 * them. The first two tests call flush() themselves and do not start the coalescer's thread, so
 * they decide what falls into which batch; the last one leaves that to the thread. A waiter passes
 * the sequence number it saw last and gets a later batch, or nothing on timeout or stop.
 */
#include "tavrel/fleetview/stream_coalescer.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tavrel::fleetview::StreamBatch;
using tavrel::fleetview::StreamCoalescer;

// Joins the keys it is asked to encode and remembers each call.
struct RecordingEncoder {
  std::string operator()(const std::vector<std::string>& keys) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(keys);
    std::string out;
    for (const auto& key : keys) out += key + ";";
    return out;
  }
  std::mutex mutex;
  std::vector<std::vector<std::string>> calls;
};

TEST(StreamCoalescerTest, EachChangedVehicleGoesOutOncePerBatch) {
  RecordingEncoder encoder;
  // Passed by reference through a lambda: the mutex makes the encoder impossible to copy, and the
  // test reads its calls afterwards.
  StreamCoalescer coalescer(100ms, [&](const auto& keys) { return encoder(keys); });
  // With nothing marked there is no batch, and no sequence number is used up: the two real flushes
  // below end at 2.
  EXPECT_FALSE(coalescer.flush());
  for (int i = 0; i < 50; ++i) {
    coalescer.markChanged("acme/b");
    coalescer.markChanged("acme/a");
  }
  ASSERT_TRUE(coalescer.flush());
  EXPECT_FALSE(coalescer.flush());
  coalescer.markChanged("acme/c");
  ASSERT_TRUE(coalescer.flush());
  // A hundred marks of two keys make one call, with the keys sorted although b was marked first.
  EXPECT_EQ(encoder.calls, (std::vector<std::vector<std::string>>{{"acme/a", "acme/b"}, {"acme/c"}}));
  const auto batch = coalescer.waitForBatch(1, 0ms);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->sequence, 2u);
  EXPECT_EQ(*batch->json, "acme/c;");
  EXPECT_FALSE(coalescer.waitForBatch(2, 0ms));
}

TEST(StreamCoalescerTest, AWaiterWakesForTheNextBatchAndOnStop) {
  StreamCoalescer coalescer(10ms, [](const auto& keys) { return std::to_string(keys.size()); });
  // Waits longer than the 5 s allowed below, so a waiter that is not woken fails the test. It
  // makes no difference whether it is already waiting when the flush comes.
  auto waiter = std::async(std::launch::async, [&] { return coalescer.waitForBatch(0, 10s); });
  coalescer.markChanged("acme/a");
  coalescer.flush();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  const std::optional<StreamBatch> batch = waiter.get();
  ASSERT_TRUE(batch);
  EXPECT_EQ(*batch->json, "1");

  auto stopped = std::async(std::launch::async, [&] { return coalescer.waitForBatch(1, 10s); });
  coalescer.stop();
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(stopped.get());
}

// Its own thread batches what comes in, and a change after quiet goes out without waiting a period.
TEST(StreamCoalescerTest, ItsThreadBatchesChangesAsTheyCome) {
  StreamCoalescer coalescer(20ms, [](const auto& keys) { return keys.front(); });
  coalescer.start();
  // Repeated, like stop() at the end, because a second call must do no harm.
  coalescer.start();
  std::uint64_t seen = 0;
  for (const char* key : {"acme/a", "acme/b", "acme/c"}) {
    coalescer.markChanged(key);
    // Each batch is awaited before the next key is marked, so no two keys can share one: three
    // keys, three batches.
    const auto batch = coalescer.waitForBatch(seen, 5s);
    ASSERT_TRUE(batch) << key;
    EXPECT_EQ(*batch->json, key);
    seen = batch->sequence;
  }
  EXPECT_EQ(seen, 3u);
  coalescer.stop();
  coalescer.stop();
}

}  // namespace
