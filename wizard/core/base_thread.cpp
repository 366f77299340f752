// The thread body: wait while paused, run the work until termination is
// asked for, and report paused and stopped at the end. An exception from
// the work ends the current run of work and is swallowed.
#include "wizard/core/base_thread.h"

#include <chrono>
#include <utility>

namespace korvane {
namespace {
constexpr auto kIdleSleep = std::chrono::milliseconds(10);
}

TBaseThread::~TBaseThread() {
  Terminate();
  if (thread_.joinable()) thread_.join();
}

void TBaseThread::SetOnWork(WorkProc work, int argument) {
  std::lock_guard<std::mutex> guard(lock_);
  work_ = std::move(work);
  argument_ = argument;
}

void TBaseThread::ClearOnWork() {
  std::lock_guard<std::mutex> guard(lock_);
  work_ = nullptr;
}

void TBaseThread::Resume() {
  if (!thread_.joinable()) thread_ = std::thread(&TBaseThread::Body, this);
}

bool TBaseThread::Start() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!paused_) return false;
  paused_ = false;
  stopped_ = false;
  return true;
}

bool TBaseThread::IsStopped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stopped_;
}

void TBaseThread::Terminate() { terminated_.store(true); }

void TBaseThread::Body() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = false;
  }
  while (!terminated_.load()) {
    bool paused;
    {
      std::lock_guard<std::mutex> guard(lock_);
      paused = paused_;
    }
    if (paused) {
      std::this_thread::sleep_for(kIdleSleep);
      continue;
    }
    try {
      for (;;) {
        WorkProc work;
        int argument;
        {
          std::lock_guard<std::mutex> guard(lock_);
          work = work_;
          argument = argument_;
        }
        if (work) {
          work(argument);
        } else {
          std::this_thread::sleep_for(kIdleSleep);
        }
        std::lock_guard<std::mutex> guard(lock_);
        if (terminated_.load()) break;
      }
    } catch (...) {
      // The work failed; the outer loop runs it again unless terminated.
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  paused_ = true;
  stopped_ = true;
}

}  // namespace korvane
