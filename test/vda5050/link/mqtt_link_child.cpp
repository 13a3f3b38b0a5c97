// A vehicle's MQTT link alone in a process, for the tests that kill it: connects to the broker URL of
// the first argument as manufacturer "tavrel" with the serial number of the second, and runs until
// SIGTERM or SIGINT, then stops the link and exits 0. What it receives is dropped.

#include <signal.h>

#include <cstdio>
#include <string>

#include "tavrel/vda5050/mqtt_link.h"

namespace {

class DroppingReceiver : public tavrel::vda5050::MqttLinkReceiver {
 public:
  void received(tavrel::vda5050::IncomingTopic, std::string) override {}
  void refused(tavrel::vda5050::IncomingTopic, std::size_t) override {}
  void refusedRetained(tavrel::vda5050::IncomingTopic) override {}
  void connected() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mqtt_link_child BROKER_URL SERIAL_NUMBER\n");
    return 2;
  }
  // Blocked before any thread exists, so that only sigwait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  tavrel::vda5050::MqttLinkOptions options;
  options.broker_url = argv[1];
  options.manufacturer = "tavrel";
  options.serial_number = argv[2];
  DroppingReceiver receiver;
  tavrel::vda5050::MqttLoop loop;
  if (!loop.start()) return 1;
  tavrel::vda5050::MqttLink link(options, receiver, loop);
  link.start();
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  link.stop();
  return 0;
}
