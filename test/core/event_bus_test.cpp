/*
 * Checks what EventBus promises its producers and its consumer: events leave pop in the order they
 * were pushed, numbered from 0 by the bus, while an emergency also raises a flag that the consumer
 * can take ahead of the queued event. A stopped bus makes pop return false even with events
 * waiting, and reset empties the queue, lowers the flag and restarts the numbers. Tests of
 * blocking calls run pop on a second thread and bound the wait; the later ones stress flag order,
 * the freeing of payloads and concurrent producers.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/thread_probes.h"
#include "tavrel/event.h"

namespace tavrel {
namespace {

// Limit for things that must happen. wait_for returns as soon as the future is ready, so a passing
// test does not spend this time.
constexpr auto kDeadline = std::chrono::seconds(20);

// Leaves seq at its default, since push stamps the number.
Event eventOf(EventType type, std::uint64_t mission_id = kInvalidMissionId) {
  Event event;
  event.type = type;
  event.mission_id = mission_id;
  return event;
}

// A pop on another thread, so that a test can tell whether it returned.
std::future<bool> popAsync(EventBus& bus, Event& out) {
  // The async policy forces a real thread; a deferred pop would not run until get(). Both
  // references must outlive the future, whose destructor waits for the thread, so callers declare
  // bus and out before it.
  return std::async(std::launch::async, [&bus, &out] { return bus.pop(out); });
}

bool finishes(std::future<bool>& future) { return future.wait_for(kDeadline) == std::future_status::ready; }

TEST(EventBusTest, DefaultEventIsAnEmptyRequest) {
  const Event event;
  EXPECT_EQ(event.type, EventType::REQUEST);
  EXPECT_EQ(event.seq, 0u);
  EXPECT_EQ(event.mission_id, kInvalidMissionId);
  EXPECT_TRUE(event.request.schema.empty());
  EXPECT_FALSE(event.request.order);
  EXPECT_FALSE(event.request.pose);
}

TEST(EventBusTest, StampsSequenceNumbersAndPopsInPushOrder) {
  EventBus bus;
  bus.push(eventOf(EventType::NAV_DONE, 11));
  bus.push(eventOf(EventType::NAV_FAILED, 12));
  bus.push(eventOf(EventType::PAUSE));

  Event out;
  ASSERT_TRUE(bus.pop(out));
  EXPECT_EQ(out.seq, 0u);
  EXPECT_EQ(out.type, EventType::NAV_DONE);
  EXPECT_EQ(out.mission_id, 11u);
  ASSERT_TRUE(bus.pop(out));
  EXPECT_EQ(out.seq, 1u);
  EXPECT_EQ(out.type, EventType::NAV_FAILED);
  EXPECT_EQ(out.mission_id, 12u);
  ASSERT_TRUE(bus.pop(out));
  EXPECT_EQ(out.seq, 2u);
  EXPECT_EQ(out.type, EventType::PAUSE);
}

TEST(EventBusTest, PushOverwritesTheSequenceTheCallerSet) {
  EventBus bus;
  Event event = eventOf(EventType::CANCEL);
  // A value a fresh bus would not assign first, so a kept number can be told from a stamped one.
  event.seq = 77;
  bus.push(event);
  Event out;
  ASSERT_TRUE(bus.pop(out));
  EXPECT_EQ(out.seq, 0u);
}

TEST(EventBusTest, ResetStartsTheNumberingAgain) {
  EventBus bus;
  bus.push(eventOf(EventType::PAUSE));
  bus.push(eventOf(EventType::RESUME));
  Event out;
  // Reset then meets one waiting event and a counter that has reached 2; both must be gone for
  // CANCEL to arrive first with number 0.
  ASSERT_TRUE(bus.pop(out));
  bus.reset();

  bus.push(eventOf(EventType::CANCEL));
  ASSERT_TRUE(bus.pop(out));
  EXPECT_EQ(out.seq, 0u);
  EXPECT_EQ(out.type, EventType::CANCEL);
}

TEST(EventBusTest, PopMovesTheRequestOutWithItsSharedPayload) {
  EventBus bus;
  robot_protocol_msgs::Order order;
  order.orderId = "order-1";
  Event event;
  event.request = MissionRequest::fromOrder(order);
  // A second owner, kept to compare pointers after the pop: equality shows that the order was
  // handed over, not copied.
  const auto payload = event.request.order;
  bus.push(event);

  // Starts with another type and id to show that pop replaces the whole event, not just the
  // request.
  Event out = eventOf(EventType::NAV_DONE, 5);
  ASSERT_TRUE(bus.pop(out));
  EXPECT_EQ(out.type, EventType::REQUEST);
  EXPECT_EQ(out.mission_id, kInvalidMissionId);
  EXPECT_EQ(out.request.schema, schema::kVda5050Order);
  EXPECT_EQ(out.request.order, payload);
  EXPECT_EQ(out.request.order->orderId, "order-1");
}

TEST(EventBusTest, EmergencyIsFlaggedOnceAndQueuedBehindWaitingEvents) {
  EventBus bus;
  bus.push(eventOf(EventType::PAUSE));
  bus.push(eventOf(EventType::RESUME));
  bus.pushEmergency(eventOf(EventType::EMERGENCY));

  EXPECT_TRUE(bus.emergencyPending());
  EXPECT_TRUE(bus.emergencyPending()) << "emergencyPending must not clear the flag";
  EXPECT_TRUE(bus.takeEmergency());
  EXPECT_FALSE(bus.takeEmergency());
  EXPECT_FALSE(bus.emergencyPending());

  Event out;
  ASSERT_TRUE(bus.pop(out));
  EXPECT_EQ(out.type, EventType::PAUSE);
  ASSERT_TRUE(bus.pop(out));
  EXPECT_EQ(out.type, EventType::RESUME);
  ASSERT_TRUE(bus.pop(out));
  EXPECT_EQ(out.type, EventType::EMERGENCY);
  EXPECT_EQ(out.seq, 2u);
}

// The flag does not count: one take lowers it for both emergencies, yet both events keep their own
// place and number in the queue.
TEST(EventBusTest, SeveralEmergenciesRaiseOneFlag) {
  EventBus bus;
  bus.pushEmergency(eventOf(EventType::EMERGENCY));
  bus.pushEmergency(eventOf(EventType::EMERGENCY));
  EXPECT_TRUE(bus.takeEmergency());
  EXPECT_FALSE(bus.takeEmergency());

  Event out;
  ASSERT_TRUE(bus.pop(out));
  ASSERT_TRUE(bus.pop(out));
  EXPECT_EQ(out.type, EventType::EMERGENCY);
  EXPECT_EQ(out.seq, 1u);
}

TEST(EventBusTest, ResetClearsTheEmergencyFlagAndDropsTheEvent) {
  EventBus bus;
  bus.pushEmergency(eventOf(EventType::EMERGENCY));
  bus.reset();
  EXPECT_FALSE(bus.emergencyPending());
  EXPECT_FALSE(bus.takeEmergency());

  bus.push(eventOf(EventType::CANCEL));
  Event out;
  ASSERT_TRUE(bus.pop(out));
  EXPECT_EQ(out.type, EventType::CANCEL) << "the emergency event must be gone";
  EXPECT_EQ(out.seq, 0u);
}

TEST(EventBusTest, StopWinsOverQueuedEventsUntilReset) {
  EventBus bus;
  bus.push(eventOf(EventType::PAUSE));
  bus.push(eventOf(EventType::RESUME));
  bus.stop();

  // Filled in beforehand so that a pop that writes to out before returning false is noticed.
  Event out = eventOf(EventType::NAV_DONE, 9);
  EXPECT_FALSE(bus.pop(out));
  EXPECT_FALSE(bus.pop(out)) << "every later pop returns false too";
  EXPECT_EQ(out.type, EventType::NAV_DONE) << "a failed pop leaves out alone";
  EXPECT_EQ(out.mission_id, 9u);

  bus.reset();
  // The two events are gone: a pop now blocks until something new arrives.
  Event popped;
  auto pending = popAsync(bus, popped);
  // This wait is meant to run out. A leftover PAUSE would end it early and also fail the checks of
  // popped below.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  bus.push(eventOf(EventType::CANCEL));
  ASSERT_TRUE(finishes(pending));
  EXPECT_TRUE(pending.get());
  EXPECT_EQ(popped.type, EventType::CANCEL);
  EXPECT_EQ(popped.seq, 0u);
}

TEST(EventBusTest, EventPushedAfterStopIsHeldAndDroppedByReset) {
  EventBus bus;
  bus.stop();
  bus.push(eventOf(EventType::PAUSE));
  Event out;
  EXPECT_FALSE(bus.pop(out));
  bus.reset();

  bus.push(eventOf(EventType::RESUME));
  ASSERT_TRUE(bus.pop(out));
  EXPECT_EQ(out.type, EventType::RESUME);
}

TEST(EventBusTest, StopReleasesABlockedPop) {
  EventBus bus;
  Event out;
  auto pending = popAsync(bus, out);
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  bus.stop();
  ASSERT_TRUE(finishes(pending));
  EXPECT_FALSE(pending.get());
}

TEST(EventBusTest, PushWakesABlockedPop) {
  EventBus bus;
  Event out;
  auto pending = popAsync(bus, out);
  // Pushed without waiting for the pop to block: whether the event is found waiting or wakes the
  // thread, the result must be the same.
  bus.push(eventOf(EventType::NAV_FAILED, 3));
  ASSERT_TRUE(finishes(pending));
  EXPECT_TRUE(pending.get());
  EXPECT_EQ(out.type, EventType::NAV_FAILED);
  EXPECT_EQ(out.mission_id, 3u);
}

TEST(EventBusTest, ConsumerSeesTheFlagOfAnEmergencyItPopped) {
  EventBus bus;
  Event out;
  auto pending = popAsync(bus, out);
  bus.pushEmergency(eventOf(EventType::EMERGENCY));
  ASSERT_TRUE(finishes(pending));
  ASSERT_TRUE(pending.get());
  EXPECT_EQ(out.type, EventType::EMERGENCY);
  // Popping the event does not lower the flag; that is left to takeEmergency.
  EXPECT_TRUE(bus.takeEmergency());
}

// Round after round a consumer blocked in pop receives an emergency and must see its flag raised. Both
// threads share one CPU, so the consumer woken by the push tends to run before the producer goes on:
// a flag raised only after the event was queued would then be missed.
TEST(EventBusTest, EveryPoppedEmergencyComesWithItsFlag) {
  constexpr int kRounds = 2000;
  cpu_set_t saved;
  // The affinity is saved and restored at the end because later tests run on this same thread.
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  CPU_SET(sched_getcpu(), &one_cpu);
  const auto pin = [&one_cpu] { sched_setaffinity(0, sizeof one_cpu, &one_cpu); };
  pin();

  EventBus bus;
  // Keeps both sides in step. With at most one emergency outstanding, the flag of a later round
  // cannot hide one that was raised too late.
  EventBus answers;
  // A plain int is enough: the consumer alone writes it, and it is read after join.
  int missed = 0;
  std::thread consumer([&] {
    pin();
    for (int round = 0; round < kRounds; ++round) {
      Event out;
      if (!bus.pop(out)) return;
      if (!bus.takeEmergency()) ++missed;
      answers.push(eventOf(EventType::NAV_DONE));
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    bus.pushEmergency(eventOf(EventType::EMERGENCY));
    Event answer;
    answers.pop(answer);
  }
  consumer.join();
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(missed, 0);
}

// The bus frees what it drops (the previous event in pop, the queue in reset) with its lock released,
// so that a producer never waits for a large order to be freed.
TEST(EventBusTest, DroppedEventsAreFreedAfterTheLockIsReleased) {
  struct Case {
    const char* what;
    // Returns void because ASSERT_TRUE, used in one of the lambdas, needs a void function.
    std::function<void(EventBus&, Event& held)> drop;
  };
  const Case cases[] = {
      {"pop frees the previous event",
       [](EventBus& bus, Event& held) {
         bus.push(eventOf(EventType::PAUSE));
         ASSERT_TRUE(bus.pop(held));
       }},
      {"reset frees the queued events",
       [](EventBus& bus, Event& held) {
         // The move leaves held without the order, so the queued event is its last owner and reset
         // frees it.
         bus.push(std::move(held));
         bus.reset();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventBus bus;
    std::vector<std::unique_ptr<tavrel_test::CallOnAnotherThread>> probes;
    int freed = 0;
    bool lock_was_free = false;
    // Declared after the variables its deleter refers to, so it is destroyed before them.
    Event held;
    // The deleter is the probe: it runs on the thread that drops the last reference and has
    // another thread push meanwhile. Were the bus lock still held here, that push could not
    // finish.
    held.request.order.reset(new robot_protocol_msgs::Order, [&](robot_protocol_msgs::Order* order) {
      probes.push_back(std::make_unique<tavrel_test::CallOnAnotherThread>(
          [&bus] { bus.push(eventOf(EventType::RESUME)); }));
      lock_was_free = probes.back()->finishedWithin(kDeadline);
      ++freed;
      delete order;
    });
    c.drop(bus, held);
    // Counted right after the drop, so the order was freed inside the call under test and not at
    // the end of the scope.
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(lock_was_free);
  }
}

TEST(EventBusTest, ConcurrentProducersKeepTheirOwnOrderAndNumbersFollowTheQueue) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 500;
  EventBus bus;

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&bus, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // Packs producer and index into the id: producer 2 with i = 37 gives 200037, which the
        // consumer splits again by dividing by 100000.
        Event event = eventOf(EventType::NAV_DONE, static_cast<std::uint64_t>(p) * 100000 + i);
        if (i % 50 == 0) {
          bus.pushEmergency(event);
        } else {
          bus.push(event);
        }
      }
    });
  }

  std::vector<int> next_of_producer(kProducers, 0);
  for (int n = 0; n < kProducers * kPerProducer; ++n) {
    Event out;
    ASSERT_TRUE(bus.pop(out));
    // Whether the flag is up at this point depends on timing, so the result is ignored.
    bus.takeEmergency();
    const int producer = static_cast<int>(out.mission_id / 100000);
    const int index = static_cast<int>(out.mission_id % 100000);
    ASSERT_EQ(index, next_of_producer[producer]) << "producer " << producer << " out of order";
    ++next_of_producer[producer];
    ASSERT_EQ(out.seq, static_cast<std::uint64_t>(n)) << "numbers follow the order of the queue";
  }
  for (auto& producer : producers) producer.join();
  // With the producers joined nothing raises the flag again, so one take must leave it down.
  bus.takeEmergency();
  EXPECT_FALSE(bus.emergencyPending());
}

}  // namespace
}  // namespace tavrel
