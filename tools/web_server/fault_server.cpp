// The fault server's accept loop and its one-request-per-connection HTTP.
#include "tools/web_server/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <strings.h>

namespace tarvik::web_server {
namespace {

// Answers HTTP requests on a loopback port from resources held in memory, bending each answer to
// the resource's fault. One thread runs Loop, which accepts a connection, has Handle answer its
// single request and closes it before accepting the next. Serve and Requests may run on other
// threads and share resources_ and requests_ with Handle under mutex_. A byte in the wake_ pipe
// ends Loop as well as the waits inside a dripped or stalled answer.
void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // With MSG_NOSIGNAL a client that has hung up causes an error return here, not a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string HttpDate(long long stamp) {
  const std::time_t time = static_cast<std::time_t>(stamp);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

}  // namespace

FaultServer::FaultServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed sin_port lets the kernel pick a free port, which getsockname reads back into
  // `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("fault server: unable to listen on the loopback interface");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because Loop reads listener_ and wake_ without a lock.
  thread_ = std::thread([this] { Loop(); });
}

FaultServer::~FaultServer() {
  const char stop = 's';
  (void)!::write(wake_[1], &stop, 1);
  // The stop byte is never read, so the pipe stays readable for a wait in Handle and then for
  // Loop's own poll. The descriptors may be closed only after the join, while no thread polls
  // them.
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FaultServer::Serve(const std::string& path, const std::string& body, Fault fault, size_t cut_after,
                        long long last_modified) {
  std::lock_guard<std::mutex> lock(mutex_);
  resources_[path] = Resource{body, fault, cut_after, last_modified};
}

std::vector<FaultServer::Request> FaultServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void FaultServer::Loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Tested before the listener, so a connection still queued at the stop is not accepted.
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Handle(client);
    ::close(client);
  }
}

void FaultServer::Handle(int client) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  std::istringstream lines(head);
  Request request;
  std::string line;
  std::getline(lines, line);
  std::istringstream first(line);
  first >> request.method >> request.path;
  // getline removes only the "\n", so the blank line that ends the headers arrives as "\r".
  while (std::getline(lines, line) && line != "\r") {
    if (strncasecmp(line.c_str(), "Range:", 6) == 0) {
      request.range = line.substr(6);
      request.range.erase(0, request.range.find_first_not_of(' '));
      if (!request.range.empty() && request.range.back() == '\r') request.range.pop_back();
    }
  }
  Resource resource;
  bool found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the lookup, so requests answered with 404 or 500 are listed too.
    requests_.push_back(request);
    const auto it = resources_.find(request.path);
    found = it != resources_.end();
    // Copied so that the lock is not held while sending, which can last as long as the client
    // does; a Serve in the meantime affects later requests only.
    if (found) resource = it->second;
  }
  if (!found || resource.fault == Fault::ServerError) {
    const bool missing = !found;
    SendAll(client, std::string(missing ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 500 Internal Server Error") +
                        "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nerror");
    return;
  }
  size_t start = 0;
  if (!request.range.empty() && resource.fault != Fault::IgnoreRange && request.range.rfind("bytes=", 0) == 0) {
    // strtoull stops at the '-', so "bytes=100-" gives 100.
    start = std::strtoull(request.range.c_str() + 6, nullptr, 10);
    if (start > resource.body.size()) start = resource.body.size();
  }
  // A body of 10 bytes starts at 5 and is announced as "bytes 5-9/10".
  if (resource.fault == Fault::PartialAnswer) start = resource.body.size() / 2;
  const std::string body = resource.body.substr(start);
  std::ostringstream answer;
  if (start > 0) {
    answer << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " << start << "-" << resource.body.size() - 1
           << "/" << resource.body.size() << "\r\n";
  } else {
    answer << "HTTP/1.1 200 OK\r\n";
  }
  // The length covers the whole of `body` even when a fault sends less, which is how the client
  // can tell that the answer was cut short.
  answer << "Content-Length: " << body.size() << "\r\nLast-Modified: " << HttpDate(resource.last_modified)
         << "\r\nConnection: close\r\n\r\n";
  SendAll(client, answer.str());
  if (request.method == "HEAD") return;
  if (resource.fault == Fault::CutAfter) {
    SendAll(client, body.substr(0, resource.cut_after));
    return;
  }
  if (resource.fault == Fault::Drip) {
    // A piece of 0 bytes would never advance the loop below.
    const size_t piece = resource.cut_after == 0 ? 1 : resource.cut_after;
    for (size_t at = 0; at < body.size(); at += piece) {
      const std::string part = body.substr(at, piece);
      if (::send(client, part.data(), part.size(), MSG_NOSIGNAL) <= 0) return;
      pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // The poll doubles as the pause: 0 means that 100 ms passed quietly and the next piece is
      // due, while a client that closes or a server stop ends the answer.
      if (::poll(fds, 2, 100) != 0) return;
    }
    return;
  }
  if (resource.fault == Fault::Stall) {
    SendAll(client, body.substr(0, body.size() / 2));
    // Set only after the first half has been passed to SendAll, so a test that sees Stalling()
    // knows that the sending is over.
    stalling_ = true;
    // Wait until the client gives up or the server stops.
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) > 0) {
      if (fds[1].revents != 0) break;
      // Further bytes from the client are discarded; 0 or an error means that it has gone.
      if (::recv(client, buffer, sizeof buffer, 0) <= 0) break;
    }
    stalling_ = false;
    return;
  }
  SendAll(client, body);
}

}  // namespace tarvik::web_server
