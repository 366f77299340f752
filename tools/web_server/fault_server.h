// A small HTTP server for the faults a well-behaved server never shows: a
// connection cut after a number of body bytes, a byte range ignored, a
// server error, an answer that stalls. It serves files from memory, one
// connection at a time, and records each request's path and range.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::web_server {

class FaultServer {
 public:
  // PartialAnswer: a 206 with the second half of the body, whatever was asked.
  // Drip: the body in pieces of `cut_after` bytes, one every 100 ms.
  enum class Fault { None, CutAfter, IgnoreRange, ServerError, Stall, PartialAnswer, Drip };

  struct Request {
    std::string method;
    std::string path;
    std::string range;  // "" without a Range header
  };

  FaultServer();
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // Serves `body` at `path` ("/update/Korvane.xml"), with `fault`
  // (`cut_after` body bytes for Fault::CutAfter). Last-Modified is
  // `last_modified` (seconds since 1970).
  void Serve(const std::string& path, const std::string& body, Fault fault = Fault::None, size_t cut_after = 0,
             long long last_modified = 1700000000);

  int port() const { return port_; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> Requests() const;
  // True once a stalled answer is waiting for its client to give up.
  bool Stalling() const { return stalling_; }

 private:
  struct Resource {
    std::string body;
    Fault fault;
    size_t cut_after;
    long long last_modified;
  };

  void Loop();
  void Handle(int client);

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stalling_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Resource> resources_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace tarvik::web_server
