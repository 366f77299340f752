// nginx launcher. nginx runs in the foreground without a master process, so
// it needs no user switch and no file outside its own folder, as root or as
// an unprivileged user.
#include "tools/web_server/nginx_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Runs a private nginx on a loopback port, reads its access log and stops it again. Start makes
// certificates if HTTPS is wanted, then in up to five attempts picks a port, writes nginx.conf,
// spawns nginx and waits until ListensOn finds the listening socket among that process's
// descriptors. Children are started by Spawn; RunProgram waits for its child at once, whereas
// Start leaves nginx running under pid_. Start sets pid_ back to -1 once a child is reaped, and
// the destructor relies on this to know whether there is a process to stop.
extern char** environ;

namespace tarvik::web_server {
namespace {

constexpr char kNginx[] = "/usr/sbin/nginx";

// Binds to port 0 so that the kernel picks a free port, then closes the socket so that nginx can
// bind the same number. Returns 0 on failure.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Whether the socket listening on 127.0.0.1:`port` belongs to process
// `pid`. The port is free when it is picked but taken only when nginx binds
// it, so another program's server may hold it by then; a connection that
// succeeds would say nothing about whose it is. A listening socket accepts.
bool ListensOn(pid_t pid, int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::string inode;
  // Skips the table's heading line.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
    if (address == local && state == "0A") inode = node;  // 0A: LISTEN
  }
  if (inode.empty()) return false;
  const std::string socket = "socket:[" + inode + "]";
  std::error_code error;
  // If the process has already gone, the iterator is constructed empty with `error` set, and the
  // answer is false.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code link_error;
    // A socket's entry under /proc/<pid>/fd is a link whose text is "socket:[inode]". A link that
    // cannot be read gives an empty path, which does not match.
    if (std::filesystem::read_symlink(fd.path(), link_error).string() == socket) return true;
  }
  return false;
}

// Starts a program; its output goes to `output` when one is given.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& output = "") {
  std::vector<char*> argv;
  // The pointers refer to the strings in `arguments`, which outlive the posix_spawnp call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the open: it points stderr at the file that descriptor 1 has just become.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns an error number rather than -1, so any value but 0 means that there is no
  // child.
  return started == 0 ? pid : -1;
}

std::string MakeCertificates(const std::string& dir) {
  const std::string ext = dir + "/server.ext";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // openssl reads it.
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  // The order matters: the first step makes the authority, the second the server's key and
  // request, and the third signs that request with the authority's key.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj", "/CN=Tarvik test authority"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       dir + "/server.key", "-out", dir + "/server.csr", "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
       "-CAcreateserial", "-out", dir + "/server.pem", "-days", "2", "-extfile", ext}};
  for (const auto& step : steps) {
    const std::string failure = RunProgram(step, dir + "/openssl.log");
    if (!failure.empty()) return failure;
  }
  return "";
}

}  // namespace

std::string RunProgram(const std::vector<std::string>& arguments, const std::string& output) {
  const pid_t pid = Spawn(arguments, output);
  if (pid < 0) return "Unable to start " + arguments.front();
  int status = 0;
  // A program ended by a signal has no exit code and counts as failed too.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return arguments.front() + " failed";
  }
  return "";
}

std::unique_ptr<NginxInstance> NginxInstance::Start(const std::string& work_dir, const std::string& document_root,
                                                    bool https, std::string& failure) {
  std::unique_ptr<NginxInstance> nginx(new NginxInstance());
  nginx->work_dir_ = work_dir;
  nginx->https_ = https;
  if (https) {
    failure = MakeCertificates(work_dir);
    if (!failure.empty()) return nullptr;
    nginx->ca_file_ = work_dir + "/ca.pem";
  }
  // Another program may take the port between the pick and nginx's bind, so each attempt picks a
  // new one and rewrites the configuration.
  for (int attempt = 0; attempt < 5; ++attempt) {
    nginx->port_ = FreeLoopbackPort();
    std::ofstream conf(work_dir + "/nginx.conf", std::ios::trunc);
    // With both settings off, the spawned process is itself the server, so pid_ is the process to
    // look up, signal and reap.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << work_dir << "/nginx.pid;\n"
         << "error_log " << work_dir << "/error.log warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format records '$request_method $request_uri $status $http_range $body_bytes_sent';\n"
         << "  access_log " << work_dir << "/access.log records;\n"
         << "  client_body_temp_path " << work_dir << "/client_body;\n"
         << "  proxy_temp_path " << work_dir << "/proxy;\n"
         << "  fastcgi_temp_path " << work_dir << "/fastcgi;\n"
         << "  uwsgi_temp_path " << work_dir << "/uwsgi;\n"
         << "  scgi_temp_path " << work_dir << "/scgi;\n"
         << "  types { text/xml xml; }\n  default_type application/octet-stream;\n"
         << "  sendfile on;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << nginx->port_ << (https ? " ssl" : "") << ";\n"
         << (https ? "    ssl_certificate " + work_dir + "/server.pem;\n    ssl_certificate_key " + work_dir +
                         "/server.key;\n"
                   : "")
         << "    root " << document_root << ";\n"
         << "  }\n}\n";
    // Flushes the configuration to disk before nginx opens it.
    conf.close();
    nginx->pid_ = Spawn({kNginx, "-p", work_dir + "/", "-c", work_dir + "/nginx.conf", "-e", work_dir + "/error.log"});
    if (nginx->pid_ < 0) {
      failure = "Unable to start nginx";
      return nullptr;
    }
    // 500 looks 10 ms apart give nginx about five seconds per attempt.
    for (int look = 0; look < 500; ++look) {
      if (ListensOn(nginx->pid_, nginx->port_)) return nginx;
      int status;
      if (::waitpid(nginx->pid_, &status, WNOHANG) == nginx->pid_) {
        // The child has been reaped here, so its number may be reused; -1 keeps the kill below and
        // the destructor away from it.
        nginx->pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running but not listening: it has to be ended and reaped before the next attempt
    // overwrites pid_.
    if (nginx->pid_ > 0) {
      ::kill(nginx->pid_, SIGKILL);
      ::waitpid(nginx->pid_, nullptr, 0);
      nginx->pid_ = -1;
    }
  }
  std::ifstream log(work_dir + "/error.log");
  std::ostringstream text;
  text << log.rdbuf();
  failure = "nginx did not start: " + text.str();
  return nullptr;
}

// nginx without a master process tests its stop flag before it sleeps in
// epoll_wait, so a SIGTERM that lands between the two is lost and it sleeps
// on. The stop is sent again until it takes, and after two seconds nginx is
// killed (it writes its access log unbuffered, so nothing is lost).
NginxInstance::~NginxInstance() {
  if (pid_ <= 0) return;
  for (int ask = 0; ask < 40; ++ask) {
    ::kill(pid_, SIGTERM);
    // Ten looks of 5 ms leave about 50 ms between signals, and 40 rounds make up the two seconds.
    for (int look = 0; look < 10; ++look) {
      // Returns as soon as the child is reaped, since a later signal could reach an unrelated
      // process with the same number.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string NginxInstance::Origin() const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<AccessRecord> NginxInstance::AccessLog(size_t at_least) const {
  std::vector<AccessRecord> records;
  for (int look = 0; look < 500; ++look) {
    // Each look reads the file from its beginning, so records kept from the last look would appear
    // twice.
    records.clear();
    std::ifstream in(work_dir_ + "/access.log");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      AccessRecord record;
      // Follows the field order of log_format in Start: "GET /a.xml 206 bytes=5- 95" gives status
      // 206, range "bytes=5-" and 95 body bytes.
      fields >> record.method >> record.uri >> record.status >> record.range >> record.body_bytes;
      records.push_back(record);
    }
    // With at_least 0 the first look is enough. When the time runs out, the list is returned with
    // fewer records than asked for, so callers have to check its size.
    if (records.size() >= at_least) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return records;
}

}  // namespace tarvik::web_server
