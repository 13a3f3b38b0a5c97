#pragma once

// Under ThreadSanitizer: the MQTT library is not instrumented, so its token reference counts and the
// lock order between its C and C++ layers are reported from inside it. Only its own functions are named,
// never its threads, so a race in our callbacks on those threads is still reported. Included once per test
// program that runs paho clients.
extern "C" const char* __tsan_default_suppressions() {
  return "race:mqtt::async_client::remove_token\n"
         "race:mqtt::token::on_success\n"
         "race:mqtt::token::on_failure\n"
         "race:mqtt::token::wait_for\n"
         "race:mqtt::async_client::publish\n"
         "race:mqtt::async_client::disconnect\n"
         "deadlock:mqtt::async_client::remove_token\n";
}
