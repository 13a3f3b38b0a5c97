// The paths the simulated vehicle shares (VDA 5050 3.0.0 §6.8): its intermediatePath's arrival times
// count each motion once, a turn in place as long as it turns and the drive after it as long as it drives.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "simulated_vehicle.h"

namespace tavrel::drivers {
namespace {

constexpr auto kWait = std::chrono::seconds(10);

// The intermediate paths reported, in order; every other report is let go.
class PathSink : public vda5050::DriverReportSink {
 public:
  void nodeReached(std::uint64_t, const std::string&, std::uint32_t) override {}
  void actionChanged(const vda5050::ActionState&) override {}
  void legEnded(std::uint64_t, vda5050::LegOutcome, const std::string&) override {}
  void positionChanged(const vda5050::AgvPosition&) override {}
  void velocityChanged(const vda5050::Velocity&) override {}
  void drivingChanged(bool) override {}
  void batteryChanged(const vda5050::BatteryState&) override {}
  void loadsChanged(const std::vector<vda5050::Load>&) override {}
  void safetyChanged(const vda5050::SafetyState&) override {}
  void errorsChanged(const std::vector<vda5050::Error>&) override {}
  void pathsChanged(const std::optional<vda5050::PlannedPath>&,
                    const std::optional<vda5050::IntermediatePath>& intermediate) override {
    if (!intermediate) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(*intermediate);
    }
    cv_.notify_all();
  }

  std::optional<vda5050::IntermediatePath> first() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, kWait, [this] { return !paths_.empty(); })) return std::nullopt;
    return paths_.front();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<vda5050::IntermediatePath> paths_;
};

// Milliseconds since the epoch of a timestamp "YYYY-MM-DDTHH:MM:SS.fffZ".
long long milliseconds(const std::string& timestamp) {
  std::tm utc{};
  int ms = 0;
  std::sscanf(timestamp.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
              &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &ms);
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return static_cast<long long>(timegm(&utc)) * 1000 + ms;
}

// From (0, 0) heading 0 to (0, 2): a quarter turn at pi/2 rad/s, 1 s, then 2 m at 1 m/s, 2 s; twenty
// times as fast.
TEST(SimulatedVehiclePathsTest, ArrivalTimesCountATurnInPlaceOnceAndTheDriveAfterIt) {
  robot::clearParameters();
  std::string error;
  ASSERT_TRUE(robot::loadParameterText(
      "sim: {time_scale: 20, speed: 1.0, rotation_speed: 1.5707963267948966, report_interval: 0.5}\n", error))
      << error;
  robot::NodeHandle node;
  SimulatedVehicle vehicle;
  ASSERT_TRUE(vehicle.configure("sim", node));
  PathSink sink;
  ASSERT_TRUE(vehicle.start(sink));

  auto mission = std::make_shared<tavrel::Mission>();
  mission->id = 1;
  mission->type = tavrel::VDA5050_ORDER;
  for (int i = 0; i < 2; ++i) {
    vda5050::Node n;
    n.nodeId = "n" + std::to_string(i);
    n.sequenceId = static_cast<std::uint32_t>(2 * i);
    n.released = true;
    n.hasNodePosition = true;
    n.nodePosition.y = 2.0 * i;
    mission->nodes.push_back(n);
  }
  vda5050::Edge edge;
  edge.edgeId = "e0";
  edge.sequenceId = 1;
  edge.released = true;
  mission->edges.push_back(edge);
  mission->has_goal = true;
  ASSERT_TRUE(vehicle.dispatch(mission));

  const auto path = sink.first();
  vehicle.stop();
  robot::clearParameters();
  ASSERT_TRUE(path.has_value());
  ASSERT_EQ(path->polyline.size(), 3u) << "where it stands, where the turn ends, the node";
  const auto& points = path->polyline;
  EXPECT_EQ(points[2].y, 2.0);
  const long long turn = milliseconds(points[1].eta) - milliseconds(points[0].eta);
  const long long drive = milliseconds(points[2].eta) - milliseconds(points[1].eta);
  EXPECT_GE(turn, 0);
  EXPECT_LE(turn, 51) << "what is left of 50 ms of turning";
  EXPECT_NEAR(static_cast<double>(drive), 100.0, 1.0) << "2 simulated seconds of driving after the turn";
}

}  // namespace
}  // namespace tavrel::drivers
