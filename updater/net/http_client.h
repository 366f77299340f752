// The worker's HTTP client (libcurl): HEAD for a time stamp, GET with an
// optional byte range into a sink, and a cut that ends a transfer at once
// from another thread. Error statuses are failures, never bodies;
// certificates are always checked; proxies come from the standard proxy
// environment variables.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tarvik::updater {

// Receives one GET's body. `Restart` is called instead of appending when the
// server answers a range request with the whole file.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  virtual bool Restart() = 0;
  virtual void Begin(int64_t expected_size) = 0;
  virtual bool Write(const char* data, size_t size) = 0;
  // Why the last `Write` failed; "" lets the client say it in general terms.
  virtual std::string WriteFailure() const { return ""; }
  virtual void Progress(int64_t received) = 0;
  virtual void End() = 0;
};

// Bounds on a slow server. A transfer fails when it stays below
// `min_rate` bytes per second for `rate_window_s` seconds, or when it takes
// longer than `slack_ms` plus the time its expected bytes need at
// `min_rate` (so a drip that keeps just above the rate check now and then
// still ends). A body of unknown size gets `unknown_size_ms` in all.
struct TransferLimits {
  long min_rate = 1024;
  long rate_window_s = 30;
  int64_t slack_ms = 60000;
  int64_t unknown_size_ms = 600000;
};

class HttpClient {
 public:
  // `ca_file`: trusted certificates for HTTPS; "" uses the system's store.
  explicit HttpClient(std::string ca_file = "", TransferLimits limits = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // "" on success, with `last_modified` the server's time stamp (seconds
  // since 1970, or -1 when the answer carries none); else the failure text.
  std::string Head(const std::string& url, int64_t& last_modified);

  // "" on success, else the failure text. `range_start` > 0 asks for the
  // bytes from there on; `expected_bytes` (-1 when unknown) is what the
  // transfer should bring, which bounds its time. Without a range asked,
  // only a 200 answer is a body.
  std::string Get(const std::string& url, int64_t range_start, HttpSink& sink, int64_t expected_bytes = -1);

  // Cuts the running transfer and every later one. Any thread may call it.
  void Cut();

  // The HTTP status of the last answer (0 when none came).
  long LastStatus() const { return last_status_; }

  // One request's state, seen by the libcurl callbacks.
  struct Transfer;

 private:
  std::string Perform(void* easy, Transfer* transfer);

  std::string ca_file_;
  TransferLimits limits_;
  void* multi_;
  std::atomic<bool> cut_{false};
  long last_status_ = 0;
};

}  // namespace tarvik::updater
