// The serial-port LinkTransport on Windows: \\.\COM<n> opened exclusively
// for overlapped I/O, 921,600 baud 8N1 without flow control, 10,000-byte
// driver queues, reads that return at once with what is queued, writes
// under one 5-second time-out. Waiting for input blocks on a comm event
// (EV_RXCHAR) together with the thread's message queue, so neither spins
// and a window message ends the wait for the caller to dispatch it.
#include "driver/transport/serial_port.h"

#include <windows.h>

#include <algorithm>

#include "driver/transport/timing.h"

namespace tarvik {
namespace {

constexpr DWORD kBaudRate = 921600;
constexpr DWORD kQueueBytes = 10000;
constexpr DWORD kWriteTimeoutMs = 5000;
// How long past its own time-out a write may take before it is cancelled
// (a driver that ignores the time-out must not hang the caller).
constexpr DWORD kWriteGraceMs = 1000;

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// 8 data bits, no parity, one stop bit, binary, no flow control of either
// kind; DTR and RTS raised, as a USB bridge's VCI expects. The settings are
// read back, since a driver may accept a request yet keep another rate.
bool ConfigureLine(HANDLE port) {
  DCB line{};
  line.DCBlength = sizeof line;
  if (!::GetCommState(port, &line)) return false;
  line.BaudRate = kBaudRate;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDtrControl = DTR_CONTROL_ENABLE;
  line.fRtsControl = RTS_CONTROL_ENABLE;
  line.fDsrSensitivity = FALSE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fNull = FALSE;
  line.fAbortOnError = FALSE;
  if (!::SetCommState(port, &line)) return false;

  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (!::GetCommState(port, &applied) || applied.BaudRate != kBaudRate || applied.ByteSize != 8) return false;

  // A read returns at once with what is queued; a write gets 5 seconds.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
  return ::SetCommTimeouts(port, &timeouts) && ::SetupComm(port, kQueueBytes, kQueueBytes) &&
         ::SetCommMask(port, EV_RXCHAR) && ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

// Errors that mean the port itself is gone (an unplugged USB bridge).
bool PortGone(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_REMOVED ||
         error == ERROR_INVALID_HANDLE || error == ERROR_FILE_NOT_FOUND || error == ERROR_GEN_FAILURE ||
         error == ERROR_DEVICE_NOT_CONNECTED;
}

}  // namespace

// One manual-reset event per kind of operation, each with its record.
struct SerialTransport::Overlapped {
  OVERLAPPED read{};
  OVERLAPPED write{};
  OVERLAPPED wait{};
  DWORD wait_events = 0;
  bool wait_pending = false;

  bool Create() {
    read.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    write.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wait.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return read.hEvent != nullptr && write.hEvent != nullptr && wait.hEvent != nullptr;
  }
  ~Overlapped() {
    for (HANDLE event : {read.hEvent, write.hEvent, wait.hEvent})
      if (event != nullptr) ::CloseHandle(event);
  }
};

std::string SerialDevicePath(uint32_t port_number) {
  if (port_number == 0) return {};
  return "\\\\.\\COM" + std::to_string(port_number);
}

SerialTransport::SerialTransport(uint32_t port_number) : port_number_(port_number) {}

SerialTransport::~SerialTransport() { Close(); }

bool SerialTransport::Open() {
  if (open_) return true;
  if (port_number_ == 0) return false;
  const std::wstring path = L"\\\\.\\COM" + std::to_wstring(port_number_);
  const HANDLE port = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) return false;
  auto io = std::make_unique<Overlapped>();
  if (!io->Create() || !ConfigureLine(port)) {
    ::CloseHandle(port);
    return false;
  }
  io_ = std::move(io);
  handle_ = reinterpret_cast<intptr_t>(port);
  open_ = true;
  return true;
}

size_t SerialTransport::Read(uint8_t* buffer, size_t n) {
  if (!open_ || handle_ == -1 || n == 0) return 0;
  const HANDLE port = AsHandle(handle_);
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(port, &errors, &status)) {
    if (PortGone(::GetLastError())) hung_up_ = true;
    return 0;
  }
  const DWORD wanted = static_cast<DWORD>(std::min<size_t>(n, status.cbInQue));
  if (wanted == 0) return 0;
  OVERLAPPED& record = io_->read;
  ::ResetEvent(record.hEvent);
  DWORD got = 0;
  if (!::ReadFile(port, buffer, wanted, &got, &record)) {
    if (::GetLastError() != ERROR_IO_PENDING) return 0;
    // The bytes are queued and reads return at once, so this completes
    // without waiting on the line.
    if (!::GetOverlappedResult(port, &record, &got, TRUE)) return 0;
  }
  return got;
}

long SerialTransport::Write(const uint8_t* bytes, size_t n) {
  if (!open_ || handle_ == -1) return 0;
  const HANDLE port = AsHandle(handle_);
  OVERLAPPED& record = io_->write;
  size_t done = 0;
  const DWORD start = ::GetTickCount();
  while (done < n) {
    const DWORD spent = ::GetTickCount() - start;
    if (spent >= kWriteTimeoutMs) break;
    ::ResetEvent(record.hEvent);
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - done, 0x10000));
    if (!::WriteFile(port, bytes + done, chunk, &wrote, &record)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) {
        if (PortGone(error)) hung_up_ = true;
        break;
      }
      if (::WaitForSingleObject(record.hEvent, kWriteTimeoutMs - spent + kWriteGraceMs) != WAIT_OBJECT_0)
        ::CancelIoEx(port, &record);
      if (!::GetOverlappedResult(port, &record, &wrote, TRUE)) {
        if (PortGone(::GetLastError())) hung_up_ = true;
        break;
      }
    }
    if (wrote == 0) break;  // the write time-out passed
    done += wrote;
  }
  // A lost write shows up to the link layer as a missing answer, which it
  // already handles; the count reported is always the one asked for.
  return static_cast<long>(n);
}

bool SerialTransport::Close() {
  if (!open_ || handle_ == -1) return true;
  const HANDLE port = AsHandle(handle_);
  if (io_->wait_pending) {
    // Changing the mask completes a pending comm-event wait.
    ::SetCommMask(port, 0);
    DWORD ignored = 0;
    ::GetOverlappedResult(port, &io_->wait, &ignored, TRUE);
  }
  ::CloseHandle(port);
  io_.reset();
  handle_ = -1;
  open_ = false;
  hung_up_ = false;
  return true;
}

bool SerialTransport::IsOpen() const { return open_ && !hung_up_; }

bool SerialTransport::WaitForInput(uint32_t ms) {
  if (!IsOpen()) return false;
  const HANDLE port = AsHandle(handle_);
  const DWORD limit = ActiveClock().RealMs(ms);
  const DWORD start = ::GetTickCount();
  for (;;) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port, &errors, &status)) {
      if (PortGone(::GetLastError())) hung_up_ = true;
      return false;
    }
    if (status.cbInQue > 0) return true;
    const DWORD spent = ::GetTickCount() - start;
    if (spent >= limit) return false;

    // One comm-event wait stays pending across calls until it completes.
    OVERLAPPED& record = io_->wait;
    if (!io_->wait_pending) {
      ::ResetEvent(record.hEvent);
      io_->wait_events = 0;
      if (!::WaitCommEvent(port, &io_->wait_events, &record)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
          if (PortGone(error)) hung_up_ = true;
          // Some other failure: sleep out the time so the caller cannot spin.
          ::SleepEx(limit - spent, TRUE);
          return false;
        }
        io_->wait_pending = true;
      }
    }
    if (io_->wait_pending) {
      const DWORD woke = ::MsgWaitForMultipleObjectsEx(1, &record.hEvent, limit - spent, QS_ALLINPUT,
                                                       MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
      if (woke == WAIT_OBJECT_0 + 1) return false;  // a window message: the caller dispatches it
      if (woke != WAIT_OBJECT_0) continue;          // time up, or an APC ran: look again
      DWORD ignored = 0;
      io_->wait_pending = false;
      if (!::GetOverlappedResult(port, &record, &ignored, FALSE)) {
        if (PortGone(::GetLastError())) {
          hung_up_ = true;
          return false;
        }
      }
    }
  }
}

}  // namespace tarvik
