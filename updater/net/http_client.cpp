// libcurl behind the worker's HTTP client. Transfers run on a multi handle
// so that `Cut` can wake the wait and end them without waiting for data.
#include "updater/net/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tarvik::updater {
namespace {

// Larger than the classic 16 KB so a fast local transfer costs fewer
// callbacks and writes; the curl command line reads in blocks of this size.
constexpr long kBufferSize = 100 * 1024;

// libcurl's global setup must precede its other calls. call_once makes clients constructed at the
// same time on several threads wait for a single setup.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Lives on the stack of Head or Get while libcurl holds pointers into it, so it must outlast
// Perform. A null sink marks a request without a body. `failure` holds this client's own reason,
// `error_text` the one libcurl writes.
struct HttpClient::Transfer {
  CURL* easy = nullptr;
  HttpSink* sink = nullptr;
  int64_t range_start = 0;
  bool begun = false;
  int64_t received = 0;
  int64_t content_range_start = -1;
  std::string failure;
  char error_text[CURL_ERROR_SIZE] = "";
};

namespace {

// libcurl passes one header line at a time without a terminating null, hence the bounded compare
// and the copy. "Content-Range: bytes 500-999/1000" yields 500, as strtoll skips the blank and
// stops at the dash.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<HttpClient::Transfer*>(user);
  const size_t length = size * count;
  static constexpr char kName[] = "content-range:";
  if (length > sizeof kName - 1 && strncasecmp(data, kName, sizeof kName - 1) == 0) {
    std::string value(data + sizeof kName - 1, length - (sizeof kName - 1));
    const size_t bytes = value.find("bytes");
    if (bytes != std::string::npos) transfer->content_range_start = std::strtoll(value.c_str() + bytes + 5, nullptr, 10);
  } else if (length >= 5 && strncasecmp(data, "HTTP/", 5) == 0) {
    // A status line opens a new answer, for instance after a redirect, so a range start from the
    // previous one must not linger.
    transfer->content_range_start = -1;
  }
  return length;
}

// Checks the answer once its first body bytes arrive (or at its end when it
// has none): a range answer must start where asked; a whole-file answer to a
// range request restarts the sink.
bool BeginBody(HttpClient::Transfer* transfer) {
  if (transfer->begun) return true;
  // Set before the checks, so a rejected answer still makes Get call End on the sink, even though
  // Begin was not called.
  transfer->begun = true;
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  if (transfer->range_start == 0) {
    if (status != 200) {
      transfer->failure = "The server answered " + std::to_string(status) + " instead of the whole file";
      return false;
    }
  } else {
    if (status == 206) {
      // A 206 without a readable Content-Range leaves -1 here and is refused too; appending bytes
      // from an unknown offset would corrupt the partial file.
      if (transfer->content_range_start != transfer->range_start) {
        transfer->failure = "The server sent another byte range than the one asked for";
        return false;
      }
    } else if (!transfer->sink->Restart()) {
      transfer->failure = "Unable to restart the partial file";
      return false;
    }
  }
  curl_off_t expected = -1;
  curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  // An unknown length is passed as 0, so the sink cannot tell it from an empty body. For a range
  // answer the length covers just the part being sent.
  transfer->sink->Begin(expected < 0 ? 0 : expected);
  return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<HttpClient::Transfer*>(user);
  const size_t length = size * count;
  // The error return makes libcurl end the transfer; Perform then reports the text stored in
  // `failure`.
  if (!BeginBody(transfer)) return CURL_WRITEFUNC_ERROR;
  if (!transfer->sink->Write(data, length)) {
    if (transfer->failure.empty()) {
      const std::string reason = transfer->sink->WriteFailure();
      transfer->failure = reason.empty() ? "Unable to write the received data" : reason;
    }
    return CURL_WRITEFUNC_ERROR;
  }
  transfer->received += static_cast<int64_t>(length);
  transfer->sink->Progress(transfer->received);
  return length;
}

void CommonOptions(CURL* easy, const std::string& url, const std::string& ca_file, const TransferLimits& limits,
                   char* error_text) {
  error_text[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // libcurl keeps this pointer instead of copying, unlike the URL string, so the buffer must stay
  // valid until the transfer is over.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
  // Statuses of 400 and above end the transfer as an error, so their pages do not reach OnBody.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which would be unsuitable in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.min_rate);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.rate_window_s);
  // A ceiling for the whole transfer, which Get replaces when it knows how many bytes to expect.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.unknown_size_ms));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
}

}  // namespace

HttpClient::HttpClient(std::string ca_file, TransferLimits limits)
    : ca_file_(std::move(ca_file)), limits_(limits) {
  GlobalInit();
  multi_ = curl_multi_init();
}

HttpClient::~HttpClient() { curl_multi_cleanup(static_cast<CURLM*>(multi_)); }

void HttpClient::Cut() {
  // Set before the wakeup so that the woken loop sees it. Nothing resets it, which is why later
  // transfers fail as well.
  cut_ = true;
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Drives one easy handle to its end on the calling thread. The caller creates and frees the
// handle; this method attaches and detaches it.
std::string HttpClient::Perform(void* easy_handle, Transfer* transfer) {
  CURL* easy = static_cast<CURL*>(easy_handle);
  CURLM* multi = static_cast<CURLM*>(multi_);
  if (multi == nullptr) return "Unable to start the HTTP client";
  curl_multi_add_handle(multi, easy);
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    if (cut_) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    // A wakeup sent just before the wait begins makes it return at once, so a Cut between the test
    // and the poll is not lost.
    if (!done && !cut_) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // The handle must leave the multi handle before the caller cleans it up.
  curl_multi_remove_handle(multi, easy);
  last_status_ = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &last_status_);
  // The order sets which reason wins: a cut hides everything, even a finished transfer, and the
  // client's own text comes before libcurl's generic write error.
  if (cut_) return "Connection closed by abort";
  if (!transfer->failure.empty()) return transfer->failure;
  if (result != CURLE_OK) return transfer->error_text[0] != '\0' ? transfer->error_text : curl_easy_strerror(result);
  // With an empty body OnBody did not run, so the status check and the sink's Begin happen here.
  if (transfer->sink != nullptr && !BeginBody(transfer)) return transfer->failure;
  return "";
}

std::string HttpClient::Head(const std::string& url, int64_t& last_modified) {
  last_modified = -1;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return "Unable to start the HTTP client";
  Transfer transfer;
  transfer.easy = easy;
  CommonOptions(easy, url, ca_file_, limits_, transfer.error_text);
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  // Without this option libcurl does not collect the document time, and the query below would give
  // -1.
  curl_easy_setopt(easy, CURLOPT_FILETIME, 1L);
  const std::string failure = Perform(easy, &transfer);
  curl_off_t stamp = -1;
  if (failure.empty() && curl_easy_getinfo(easy, CURLINFO_FILETIME_T, &stamp) == CURLE_OK) last_modified = stamp;
  curl_easy_cleanup(easy);
  return failure;
}

std::string HttpClient::Get(const std::string& url, int64_t range_start, HttpSink& sink, int64_t expected_bytes) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return "Unable to start the HTTP client";
  Transfer transfer;
  transfer.easy = easy;
  transfer.sink = &sink;
  transfer.range_start = range_start;
  CommonOptions(easy, url, ca_file_, limits_, transfer.error_text);
  if (expected_bytes >= 0 && limits_.min_rate > 0) {
    // With the default limits, 1048576 expected bytes allow 60000 + 1048576 * 1000 / 1024 =
    // 1084000 ms. Multiplying first keeps the fraction of a second.
    const int64_t allowed_ms = limits_.slack_ms + expected_bytes * 1000 / limits_.min_rate;
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(allowed_ms));
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  // Open-ended form: a start of 500 gives "500-", meaning everything from byte 500 on.
  const std::string range = std::to_string(range_start) + "-";
  if (range_start > 0) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  const std::string failure = Perform(easy, &transfer);
  // A transfer that failed before any answer was examined leaves the sink untouched.
  if (transfer.begun) sink.End();
  curl_easy_cleanup(easy);
  return failure;
}

}  // namespace tarvik::updater
