#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tavrel_test {

// Certificates made by a test with openssl, in a temp dir of their own: "ca" signs the broker's
// certificate (for 127.0.0.1) and one client certificate per name given; "other" is a CA that signs
// nothing. Each certificate is <name>.crt with its key <name>.key. EC keys: made in milliseconds.
class TestCertificates {
 public:
  static constexpr const char* kOpenssl = "/usr/bin/openssl";

  static bool available() { return access(kOpenssl, X_OK) == 0; }

  // False with the failing step's output in error() when openssl refuses one.
  bool make(const std::vector<std::string>& clients) {
    dir_.write("san.cnf", "subjectAltName=IP:127.0.0.1\n");
    for (const char* ca : {"ca", "other"}) {
      if (!run(
              withKey({"req", "-x509", "-days", "1", "-subj", std::string("/CN=tavrel test ") + ca, "-keyout",
                       path(std::string(ca) + ".key"), "-out", path(std::string(ca) + ".crt")}))) {
        return false;
      }
    }
    if (!signByCa("broker", "/CN=127.0.0.1", {"-extfile", path("san.cnf")})) return false;
    for (const auto& client : clients) {
      if (!signByCa(client, "/CN=" + client, {})) return false;
    }
    return true;
  }

  std::string path(const std::string& file) const { return (dir_.path() / file).string(); }
  const std::string& error() const { return error_; }

  // The broker's listener lines for mosquitto, client certificates required or not.
  std::vector<std::string> brokerLines(bool require_certificate) const {
    std::vector<std::string> lines = {"cafile " + path("ca.crt"), "certfile " + path("broker.crt"),
                                      "keyfile " + path("broker.key")};
    if (require_certificate) lines.push_back("require_certificate true");
    return lines;
  }

 private:
  static std::vector<std::string> withKey(std::vector<std::string> arguments) {
    const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes"};
    arguments.insert(arguments.begin() + 1, key.begin(), key.end());
    return arguments;
  }

  bool signByCa(const std::string& name, const std::string& subject, const std::vector<std::string>& extra) {
    if (!run(withKey(
            {"req", "-subj", subject, "-keyout", path(name + ".key"), "-out", path(name + ".csr")}))) {
      return false;
    }
    std::vector<std::string> arguments = {"x509",
                                          "-req",
                                          "-days",
                                          "1",
                                          "-in",
                                          path(name + ".csr"),
                                          "-CA",
                                          path("ca.crt"),
                                          "-CAkey",
                                          path("ca.key"),
                                          "-CAcreateserial",
                                          "-out",
                                          path(name + ".crt")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run(arguments);
  }

  bool run(const std::vector<std::string>& arguments) {
    ChildProcess step(kOpenssl, arguments);
    if (step.waitForExit(std::chrono::seconds(15)) == 0) return true;
    error_ = "openssl " + arguments.front() + ": " + step.standardError();
    return false;
  }

  TempDir dir_;
  std::string error_;
};

}  // namespace tavrel_test
