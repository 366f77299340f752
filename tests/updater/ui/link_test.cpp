// The link at the socket level: every code's round trip with its value, the
// command line rule, the date value, a malformed message, a window that is
// gone, and a post from another user refused (as nobody against root's
// socket, when the test runs as root).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "tests/support/scratch_dir.h"
#include "updater/link/command_line.h"
#include "updater/link/link_message.h"
#include "updater/link/window_link.h"

namespace tarvik::link {
namespace {

// Qt's event loops and timers need one application object, and Qt keeps references to argc and
// argv. All of them are therefore static: built on the first call, shared by every test, and alive
// as long as the application.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "link_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// What the listener's two signals delivered, in order of arrival. It is not cleared within a test,
// so the counts given to Spin are totals since the test began.
struct Received {
  std::vector<PostedMessage> messages;
  std::vector<QString> refused;
};

// Gives each test its own runtime folder and a listener whose signals fill received_. The listener
// works only while this thread runs its event loop, so tests post through FromThread, which sends
// from a second thread while Spin runs the loop here. The folder is declared before the listener
// and so outlives it.
class LinkTest : public ::testing::Test {
 protected:
  LinkTest() {
    App();
    ::chmod(scratch_.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1);
    QObject::connect(&listener_, &WindowListener::messageReceived, [this](quint32 m, quint32 w, quint32 l) {
      received_.messages.push_back({m, w, l});
    });
    QObject::connect(&listener_, &WindowListener::messageRefused,
                     [this](const QString& reason) { received_.refused.push_back(reason); });
  }
  // Runs the event loop until `count` messages or refusals have arrived.
  void Spin(size_t count) {
    QEventLoop loop;
    QTimer poll;
    // Refusals count as arrivals too, so a message refused by mistake ends the wait at once and
    // the test's own checks show it. A count of 0 ends at the first tick.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (received_.messages.size() + received_.refused.size() >= count) loop.quit();
    });
    poll.start(5);
    // Gives up after five seconds without reporting anything; the caller has to check what
    // arrived. A lost message then fails a test instead of hanging it.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // Posting happens on another thread while this one runs the listener.
  template <typename F>
  void FromThread(F post, size_t expect) {
    std::thread poster(post);
    Spin(expect);
    // Joining also makes results the poster wrote through references, such as the process number
    // in a later test, complete and visible to the caller.
    poster.join();
  }

  tarvik::testing::ScratchDir scratch_;
  WindowListener listener_;
  Received received_;
};

TEST_F(LinkTest, EveryCodeArrivesWithItsValue) {
  ASSERT_TRUE(listener_.Listen(QStringLiteral("UpDate Korvane 1.001")));
  FromThread(
      [] {
        // The codes run from 0 to 14. Each carries a different value, so a mixed-up or repeated
        // message would show, and the checks below use the code as index, which also proves the
        // order.
        for (int code = mNeedDownload; code <= mAbort; ++code) {
          EXPECT_TRUE(PostLink(QStringLiteral("UpDate Korvane 1.001"), code, 1312241530u + code)) << code;
        }
      },
      15);
  ASSERT_EQ(received_.messages.size(), 15u);
  for (int code = 0; code <= 14; ++code) {
    EXPECT_EQ(received_.messages[code].message, kLinkMessage);
    EXPECT_EQ(received_.messages[code].wparam, static_cast<uint32_t>(code));
    EXPECT_EQ(received_.messages[code].lparam, 1312241530u + code);
  }
  EXPECT_TRUE(received_.refused.empty());
}

TEST_F(LinkTest, WindowProcessIsTheListenersAndGoneWhenClosed) {
  ASSERT_TRUE(listener_.Listen(QStringLiteral("Korvane 1.001")));
  pid_t seen = 0;
  // Waits for 0 arrivals because a lookup is expected to deliver no message; the join is what
  // waits for the answer.
  FromThread([&] { seen = WindowProcess(QStringLiteral("Korvane 1.001")); }, 0);
  EXPECT_EQ(seen, ::getpid());
  EXPECT_EQ(WindowProcess(QStringLiteral("Another caption")), 0);
  listener_.Close();
  EXPECT_EQ(WindowProcess(QStringLiteral("Korvane 1.001")), 0);
  EXPECT_FALSE(PostLink(QStringLiteral("Korvane 1.001"), mClose, 0));
}

// Raw bytes to the window's socket.
bool SendRaw(const std::string& path, const std::string& bytes) {
  // Goes around PostLink so that a test can choose the bytes itself. True means only that the
  // socket took them, not that the listener accepted them, which is why malformed messages are
  // still expected to return true.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and its last byte is never copied over, so the path stays
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

TEST_F(LinkTest, MalformedMessagesAreDroppedAndReported) {
  ASSERT_TRUE(listener_.Listen(QStringLiteral("W")));
  const std::string path = WindowSocketPath(QStringLiteral("W")).toStdString();
  const WireMessage good = Encode({kLinkMessage, 3, 0});
  std::string wrong_magic(reinterpret_cast<const char*>(good.data()), good.size());
  wrong_magic[0] = 'X';
  std::string wrong_number = std::string(reinterpret_cast<const char*>(good.data()), good.size());
  // Byte 4 is the first after the four-byte opening mark, so here the mark is right and the
  // message number wrong.
  wrong_number[4] = 0x35;
  const std::vector<std::string> cases = {wrong_magic, wrong_number, "short", std::string(40, 'K')};
  FromThread(
      [&] {
        for (const std::string& bytes : cases) EXPECT_TRUE(SendRaw(path, bytes));
      },
      cases.size());
  EXPECT_TRUE(received_.messages.empty());
  EXPECT_EQ(received_.refused.size(), cases.size());
}

// A connection that stays silent, or stops short of a message, past the
// deadline is closed and reported with its process; a message that is
// wrong names the process too.
TEST_F(LinkTest, SilentAndShortConnectionsAreClosedAndReportedWithTheirProcess) {
  listener_.SetReadDeadline(50);
  ASSERT_TRUE(listener_.Listen(QStringLiteral("W")));
  const std::string path = WindowSocketPath(QStringLiteral("W")).toStdString();
  // The sockets stay open until the reports are in. Closing one earlier would end the connection
  // before the deadline could.
  std::vector<int> held;
  for (const std::string& bytes : {std::string(), std::string("KLNK")}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Connecting on this thread works without a running event loop, because the kernel queues the
    // connection on the listening socket.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    held.push_back(fd);
  }
  Spin(2);
  // The total is 3: the two connections closed at the deadline and this one.
  FromThread([&] { EXPECT_TRUE(SendRaw(path, "short")); }, 3);
  for (int fd : held) ::close(fd);
  ASSERT_EQ(received_.refused.size(), 3u);
  const QString pid = QStringLiteral("process %1 ").arg(::getpid());
  std::vector<std::string> reasons;
  for (const QString& reason : received_.refused) {
    EXPECT_NE(reason.indexOf(pid), -1) << reason.toStdString();
    reasons.push_back(reason.toStdString());
  }
  // The two deadlines may be reported in either order; sorting puts 0 bytes before 4.
  std::sort(reasons.begin(), reasons.end());
  EXPECT_NE(reasons[0].find("that sent 0 bytes in 50 ms was closed"), std::string::npos) << reasons[0];
  EXPECT_NE(reasons[1].find("that sent 4 bytes in 50 ms was closed"), std::string::npos) << reasons[1];
  EXPECT_NE(reasons[2].find("a malformed message of 5 bytes from process"), std::string::npos) << reasons[2];
  EXPECT_TRUE(received_.messages.empty());
}

TEST_F(LinkTest, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to post as another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_TRUE(listener_.Listen(QStringLiteral("Root window")));
  const std::string path = WindowSocketPath(QStringLiteral("Root window")).toStdString();
  // Only for this test: let the other user reach the socket at all, so the
  // credentials check is what stops it.
  ::chmod(scratch_.path().c_str(), 0755);
  ::chmod(path.c_str(), 0777);
  // A well-formed message, so the sender's user is the only reason left to refuse it.
  const WireMessage wire = Encode({kLinkMessage, mClose, 0});
  const std::string bytes(reinterpret_cast<const char*>(wire.data()), wire.size());
  FromThread(
      [&] {
        // Changing the user affects the whole process, so a child does it. The group goes first,
        // since after setuid the right to change it is gone. _exit keeps the child from running
        // the test program's own cleanup.
        const pid_t child = ::fork();
        if (child == 0) {
          if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
          ::_exit(SendRaw(path, bytes) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child's exit code is not compared: if it could not change user or send, no refusal
        // would arrive and the count below would fail.
        EXPECT_TRUE(WIFEXITED(status));
      },
      1);
  EXPECT_TRUE(received_.messages.empty());
  ASSERT_EQ(received_.refused.size(), 1u);
  EXPECT_NE(received_.refused[0].indexOf(QString::number(nobody->pw_uid)), -1) << received_.refused[0].toStdString();
}

TEST(LinkRules, QuoteParamAndSplittingRoundTrip) {
  // Outer spaces are trimmed, so "  padded  " comes back as "padded". An empty value is written as
  // a quoted space because a bare "" yields no argument when split, which would shift all later
  // ones.
  const std::vector<std::string> values = {"123", "", "  padded  ", "/opt/korvane/", "Korvane 1.001", "http://h/u.xml"};
  std::string line;
  for (const std::string& value : values) line += QuoteParam(value);
  EXPECT_EQ(QuoteParam(""), " \" \"");
  EXPECT_EQ(QuoteParam(" a b "), " \"a b\"");
  EXPECT_EQ(SplitCommandLine(line),
            (std::vector<std::string>{"123", "", "padded", "/opt/korvane/", "Korvane 1.001", "http://h/u.xml"}));
  EXPECT_EQ(SplitCommandLine("a \"\" b"), (std::vector<std::string>{"a", "b"}));
  // A backslash before a quote does not escape it, so a folder path ending in one still closes
  // properly.
  EXPECT_EQ(SplitCommandLine("\"C:\\x\\\" y"), (std::vector<std::string>{"C:\\x\\", "y"}));
}

TEST(LinkRules, DateValue) {
  EXPECT_EQ(DateValue("1312241530"), 1312241530u);
  EXPECT_EQ(DateValue(""), 0u);
  EXPECT_EQ(DateValue("13122415x0"), 0u);
  // The digits are day, month, year, hour and minute, two each: 13 12 24 15 30. Day 31 gives
  // values above 3100000000, which need the unsigned type.
  const auto date = DecodeDateValue(1312241530u);
  ASSERT_TRUE(date);
  EXPECT_EQ(date->day, 13);
  EXPECT_EQ(date->month, 12);
  EXPECT_EQ(date->year, 2024);
  EXPECT_EQ(date->hour, 15);
  EXPECT_EQ(date->minute, 30);
  // In order: zero, which DateValue also gives for unreadable text, day 32, 30 and 29 February
  // 2023, hour 24, minute 60 and month 13.
  for (uint32_t bad : {0u, 3202241530u, 3002231530u, 2902231530u, 1312242430u, 1312241560u, 1313241530u}) {
    EXPECT_FALSE(DecodeDateValue(bad)) << bad;
  }
  EXPECT_TRUE(DecodeDateValue(2902241200u));  // a leap day
  EXPECT_EQ(LinkCodeName(11), "mClose");
  EXPECT_EQ(LinkCodeName(15), "UNKNOWN");
}

}  // namespace
}  // namespace tarvik::link
