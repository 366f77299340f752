// A private nginx for tests and benchmarks: started as the calling user on a
// free loopback port, with its configuration, logs, pid and temporary
// folders in a folder of its own; HTTP, or HTTPS with a test certificate
// authority made with openssl at start. Stopped when destroyed.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace tarvik::web_server {

struct AccessRecord {
  std::string method;
  std::string uri;  // as requested, still percent-encoded
  int status = 0;
  std::string range;  // "-" when the request had none
  long long body_bytes = 0;
};

class NginxInstance {
 public:
  // Serves `document_root` from a new nginx whose files live in `work_dir`
  // (which must exist). Null with `failure` set when nginx cannot start.
  static std::unique_ptr<NginxInstance> Start(const std::string& work_dir, const std::string& document_root,
                                              bool https, std::string& failure);
  ~NginxInstance();
  NginxInstance(const NginxInstance&) = delete;
  NginxInstance& operator=(const NginxInstance&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://...".
  std::string Origin() const;
  // The certificate authority that signed the HTTPS certificate ("" for HTTP).
  const std::string& CaFile() const { return ca_file_; }
  // The requests served so far, oldest first. nginx writes a request's
  // record just after its answer, so this waits (up to 5 s) until at least
  // `at_least` records are there.
  std::vector<AccessRecord> AccessLog(size_t at_least = 0) const;

 private:
  NginxInstance() = default;

  std::string work_dir_;
  std::string ca_file_;
  bool https_ = false;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Runs a program (searched in PATH unless absolute) with arguments and
// waits; "" when it exits with 0, else a failure text. Its output is
// appended to `output` when that is not empty.
std::string RunProgram(const std::vector<std::string>& arguments, const std::string& output = "");

}  // namespace tarvik::web_server
