#pragma once

// Under ThreadSanitizer: the lock orders inside libmosquitto (see mqtt_library.tsan.supp, which the child
// programs read: child_tsan_suppressions.h) are reported from inside it; only those are suppressed, never a
// race. Included once per test program that runs MQTT links or clients in its own process.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libmosquitto.so\n"; }
