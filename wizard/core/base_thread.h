// TBaseThread: a worker thread that runs a work procedure over and over
// until it is asked to terminate. It is created suspended and paused;
// Resume starts the thread, Start lets the work run. The paused and stopped
// flags share one lock; destruction asks for termination and waits.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace korvane {

class TBaseThread {
 public:
  using WorkProc = std::function<void(int)>;

  TBaseThread() = default;
  ~TBaseThread();
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  // The work procedure and its argument (0 by default).
  void SetOnWork(WorkProc work, int argument = 0);
  void ClearOnWork();

  // Starts the suspended thread; later calls do nothing.
  void Resume();
  // When paused: clears paused and stopped and returns true; else false.
  bool Start();
  bool IsStopped() const;
  void Terminate();
  bool Terminated() const { return terminated_.load(); }

 private:
  void Body();

  mutable std::mutex lock_;
  WorkProc work_;
  int argument_ = 0;
  bool paused_ = true;
  bool stopped_ = false;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

}  // namespace korvane
