// One MqttLoop thread driving many links at once, as a host of many simulated vehicles runs them: each
// link connects, gets only the messages of its own topics, and sends OFFLINE when stopped. Against a
// mosquitto of the test's own on 127.0.0.1; every wait is bounded.

#include "tavrel/vda5050/mqtt_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/mosquitto_broker.h"
#include "support/mqtt_library_tsan_suppressions.h"
#include "support/mqtt_test_client.h"
#include "tavrel/vda5050/mqtt_link.h"

namespace tavrel::vda5050 {
namespace {

using namespace std::chrono_literals;
using tavrel_test::MosquittoBroker;
using tavrel_test::MqttTestClient;
using tavrel_test::MqttTestMessage;

// Upper limit of a wait, not a delay: the waits return as soon as their condition holds, so just a
// failing run spends the 20 s.
constexpr auto kBound = 20s;
constexpr int kLinks = 60;

std::string serial(int index) { return "sim-" + std::to_string(100 + index); }

// What every link of the loop hands over, in one place; each call runs on the loop's thread.
class SharedReceiver {
 public:
  // Tags what one link reports with that link's index. It keeps a reference to the shared
  // receiver, which therefore has to outlive it.
  class Of : public MqttLinkReceiver {
   public:
    Of(SharedReceiver& shared, int index) : shared_(shared), index_(index) {}
    void received(IncomingTopic, std::string payload) override { shared_.add(index_, payload); }
    void refused(IncomingTopic, std::size_t) override { shared_.add(index_, "(too large)"); }
    void refusedRetained(IncomingTopic) override { shared_.add(index_, "(retained)"); }
    void connected() override { shared_.add(index_, "(connected)"); }

   private:
    SharedReceiver& shared_;
    const int index_;
  };

  bool waitForCount(const std::string& what, std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kBound, [&] { return countLocked(what) >= count; });
  }
  std::set<std::pair<int, std::string>> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  // The lock ends before the notify, so a woken waiter does not run straight into a mutex still
  // held here. Events are a set: the order in which links report does not matter, and a repeat by
  // the same link leaves it unchanged.
  void add(int index, const std::string& what) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.insert({index, what});
    }
    cv_.notify_all();
  }
  std::size_t countLocked(const std::string& what) const {
    std::size_t count = 0;
    // rfind with position 0 tests for a prefix, so "order for " counts "order for sim-100" as well
    // as "order for sim-159". The comparison adds 0 or 1.
    for (const auto& event : events_) count += event.second.rfind(what, 0) == 0;
    return count;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<std::pair<int, std::string>> events_;
};

TEST(MqttLoopTest, OneThreadDrivesSixtyLinksEachWithItsOwnTopics) {
  if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::string> offline;
  // The callback writes to mutex, cv and offline, which are declared earlier and so are destroyed
  // after the client.
  MqttTestClient fleet(broker.url(), "fleet", [&](const MqttTestMessage& message) {
    const auto connection = decodeConnection(message.payload);
    if (!connection.ok() || connection.record->connectionState != "OFFLINE") return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      offline.insert(connection.record->serialNumber);
    }
    cv.notify_all();
  });
  // Subscribed before a link exists, so that no OFFLINE can be sent ahead of the subscription.
  ASSERT_TRUE(fleet.subscribe("uagv/v2/tavrel/+/connection", 1));

  // Declaration order matters: destruction runs backwards, so links go first, while the receivers,
  // the shared store and the loop they were given still exist.
  MqttLoop loop;
  ASSERT_TRUE(loop.start());
  SharedReceiver shared;
  std::vector<std::unique_ptr<SharedReceiver::Of>> receivers;
  std::vector<std::unique_ptr<MqttLink>> links;
  for (int i = 0; i < kLinks; ++i) {
    MqttLinkOptions options;
    options.broker_url = broker.url();
    options.manufacturer = "tavrel";
    options.serial_number = serial(i);
    receivers.push_back(std::make_unique<SharedReceiver::Of>(shared, i));
    links.push_back(std::make_unique<MqttLink>(options, *receivers.back(), loop));
    links.back()->start();
  }
  // Orders go out after all sixty links have reported in, since MQTT does not deliver an ordinary
  // message to a client that subscribes later.
  ASSERT_TRUE(shared.waitForCount("(connected)", kLinks));

  for (int i = 0; i < kLinks; ++i) {
    ASSERT_TRUE(fleet.publish("uagv/v2/tavrel/" + serial(i) + "/order", "order for " + serial(i)));
  }
  ASSERT_TRUE(shared.waitForCount("order for ", kLinks));
  std::set<std::pair<int, std::string>> expected;
  for (int i = 0; i < kLinks; ++i) {
    expected.insert({i, "(connected)"});
    expected.insert({i, "order for " + serial(i)});
  }
  // Two events per link, 120 in all. An order that reached the wrong link would appear as a pair
  // such as {4, "order for sim-103"} and break the equality.
  EXPECT_EQ(shared.events(), expected);

  for (const auto& link : links) link->stop();
  std::unique_lock<std::mutex> lock(mutex);
  // The set holds serial numbers, so size 60 means sixty different links went OFFLINE, not sixty
  // messages.
  EXPECT_TRUE(cv.wait_for(lock, kBound, [&] { return offline.size() == static_cast<std::size_t>(kLinks); }))
      << offline.size();
}

}  // namespace
}  // namespace tavrel::vda5050
