// The window's widgets and ports. Worker reports arrive through a blocking
// hand-over onto this window's thread; the controller decides what follows.
#include "updater/ui/main_window.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "i18n/translator.h"
#include "updater/ui/short_path.h"
#include "updater/ui/show_message.h"

namespace tarvik::updater_ui {
namespace {

// Runs the Updater's window from start-up to teardown. The constructor only builds the page and
// arms a short timer; StartTimerTimer then parses the parameters, creates the controller, takes
// the lock, opens the log and starts the worker, in that order. Cancel, the title bar's close and
// the link's close message all meet in CancelByUser, which asks the controller once there is one.
// The window really closes only through CloseWindow, which sets closing_ first.
std::atomic<TeardownHook> g_teardown_hook{nullptr};

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Tr(const char* text) { return Q(korvane::Tr(text)); }

// A file that cannot be opened gives an empty list. Blank lines are dropped, and a line ending in
// CR LF loses its CR, so "a.txt\r" is kept as "a.txt".
std::vector<std::string> ReadList(const std::string& path) {
  std::vector<std::string> list;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) list.push_back(line);
  }
  return list;
}

QLabel* Caption(const QString& text) { return new QLabel(text); }

// A bar and the text beside it; positions beyond the bar's range are capped.
void ShowProgress(QLabel* label, QProgressBar* bar, int64_t position, int64_t maximum, const std::string& text) {
  label->setText(Q(text));
  // The maximum goes first, because QProgressBar ignores a value outside its current range: 4000
  // set while the maximum is still 100 would be lost. The bar counts in int, so a maximum of
  // 3000000000 becomes 2147483647.
  bar->setMaximum(static_cast<int>(std::min<int64_t>(maximum, INT32_MAX)));
  bar->setValue(static_cast<int>(std::min<int64_t>(position, INT32_MAX)));
}

}  // namespace

// Swaps in one atomic step and hands back the earlier hook, so a caller can restore it afterwards.
TeardownHook SetTeardownHook(TeardownHook hook) { return g_teardown_hook.exchange(hook); }

TfrmMain::TfrmMain(std::vector<std::string> parameters, QWidget* parent)
    : QWidget(parent), parameters_(std::move(parameters)) {
  setWindowTitle(QStringLiteral("UpDate"));
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(494, 365);
  QFont font(QStringLiteral("Tahoma"));
  setFont(font);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* top = new QWidget;
  top->setAutoFillBackground(true);
  QPalette white = top->palette();
  white.setColor(QPalette::Window, Qt::white);
  top->setPalette(white);
  top->setFixedHeight(64);
  auto* top_layout = new QGridLayout(top);
  top_title_ = new QLabel;
  QFont title_font(QStringLiteral("Arial"));
  title_font.setBold(true);
  top_title_->setFont(title_font);
  top_status_ = new QLabel;
  auto* picture = new QLabel;
  picture->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(40, 40));
  top_layout->addWidget(top_title_, 0, 0);
  top_layout->addWidget(top_status_, 1, 0);
  top_layout->addWidget(picture, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(top);

  work_ = new QWidget;  // WorkTS, the only page
  auto* grid = new QGridLayout(work_);
  grid->setColumnStretch(1, 1);
  file_ = new QLabel;
  speed_ = new QLabel;
  status_ = new QLabel;
  elapsed_ = new QLabel;
  remaining_ = new QLabel;
  const char* const captions[] = {"File", "Speed", "Status", "Elapsed Time", "Remaining Time"};
  QLabel* values[] = {file_, speed_, status_, elapsed_, remaining_};
  for (int row = 0; row < 5; ++row) {
    grid->addWidget(Caption(Tr(captions[row]) + QLatin1Char(':')), row, 0);
    grid->addWidget(values[row], row, 1, 1, 2);
  }
  file_->setMinimumWidth(10);
  // With the Ignored policy the label's text has no say in the layout, so a long path cannot push
  // the column wider; SetFileText shortens the path to the width there is.
  file_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  file_caption_ = Caption(Tr("Current File"));
  file_progress_text_ = new QLabel;
  file_progress_text_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  file_bar_ = new QProgressBar;
  file_bar_->setTextVisible(false);
  grid->addWidget(file_caption_, 5, 0, 1, 2);
  grid->addWidget(file_progress_text_, 5, 2);
  grid->addWidget(file_bar_, 6, 0, 1, 3);
  overall_progress_text_ = new QLabel;
  overall_progress_text_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  overall_bar_ = new QProgressBar;
  overall_bar_->setTextVisible(false);
  grid->addWidget(Caption(Tr("Overall Progress")), 7, 0, 1, 2);
  grid->addWidget(overall_progress_text_, 7, 2);
  grid->addWidget(overall_bar_, 8, 0, 1, 3);
  layout->addWidget(work_, 1);

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(8, 8, 8, 8);
  bottom->addStretch();
  cancel_ = new QPushButton(Tr("Cancel"));
  cancel_->setAutoDefault(true);
  connect(cancel_, &QPushButton::clicked, this, &TfrmMain::CancelByUser);
  bottom->addWidget(cancel_);
  layout->addLayout(bottom);

  connect(&listener_, &link::WindowListener::messageReceived, this, &TfrmMain::OnLink);
  connect(&listener_, &link::WindowListener::messageRefused, this,
          [this](const QString& reason) { Log("Link: " + reason.toStdString()); });
  elapsed_timer_.setInterval(1000);
  connect(&elapsed_timer_, &QTimer::timeout, this, [this] {
    if (worker_) worker_->ElapsedTick();
  });
  // Start-up runs from the event loop, not from the constructor, so a cancel that arrives first
  // can set closing_ and StartTimerTimer then does nothing.
  start_timer_.setSingleShot(true);
  start_timer_.setInterval(1);
  connect(&start_timer_, &QTimer::timeout, this, &TfrmMain::StartTimerTimer);
  start_timer_.start();
}

TfrmMain::~TfrmMain() {
  // Set before anything else, because reports can still arrive while the worker is waited for, and
  // they must no longer reach the controller.
  destroying_ = true;
  if (const TeardownHook hook = g_teardown_hook.load()) hook();
  worker_.reset();
  // The log goes after the worker, whose last lines still need it. The lock goes last, so another
  // Updater with the same caption cannot start while this worker is alive.
  log_.reset();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void TfrmMain::StartTimerTimer() {
  if (closing_) return;  // cancelled (a signal) before the start
  arguments_ = ParseUpdaterArguments(parameters_, QDir::currentPath().toStdString());
  if (!arguments_.complete) {
    CloseWindow();
    return;
  }
  setWindowTitle(Q(arguments_.UpdaterTitle));
  // Centres the window by subtracting its own middle: in a free area of 1920 by 1080 at the
  // origin, (959, 539) less (246, 182) puts the corner at (713, 357).
  if (screen() != nullptr) move(screen()->availableGeometry().center() - rect().center());
  if (!(arguments_.flags & link::kFlagHidden)) show();

  updater::WorkerSettings settings;
  settings.ManifestUrl = arguments_.ManifestUrl;
  settings.LastKnownDate = arguments_.LastKnownDate;
  settings.Language = arguments_.Language;
  settings.AppFolder = arguments_.AppFolder;
  // The names are simply joined, with no separator added here.
  settings.IncludeList = ReadList(arguments_.AppFolder + link::kIncludeListFile);
  settings.ExcludeList = ReadList(arguments_.AppFolder + link::kExcludeListFile);

  // The three interfaces are private bases, so the conversion is possible only inside this class;
  // make_unique could not do it from *this.
  UpdaterView& view = *this;
  WorkerPort& worker = *this;
  WizardPort& wizard = *this;
  controller_ = std::make_unique<UpdaterController>(arguments_, view, worker, wizard);
  updater::WorkerCallbacks callbacks;
  callbacks.state = [this](const updater::StateReport& report) {
    // Errors also go to standard error: a full disk may keep the log from
    // taking them.
    if (!report.log_line.empty()) std::fprintf(stderr, "Updater: %s\n", report.log_line.c_str());
    // During teardown a report still updates the labels, but starts no new step.
    if (destroying_) {
      ShowReport(report);
      return;
    }
    controller_->OnState(report);
  };
  // These callbacks touch widgets directly, so they may run only on the window's thread, which is
  // what `synchronize` below provides.
  callbacks.file_text = [this](const std::string& text) { SetFileText(text); };
  callbacks.speed = [this](const std::string& text) { speed_->setText(Q(text)); };
  callbacks.elapsed = [this](const std::string& text) { elapsed_->setText(Q(text)); };
  callbacks.remaining = [this](const std::string& text) { remaining_->setText(Q(text)); };
  callbacks.file_progress = [this](int64_t position, int64_t maximum, const std::string& text) {
    SetFileProgress(position, maximum, text);
  };
  callbacks.overall_progress = [this](int64_t position, int64_t maximum, const std::string& text) {
    SetOverallProgress(position, maximum, text);
  };
  callbacks.log = [this](const std::string& line) { Log(line); };
  updater::WorkerEnvironment environment;
  environment.synchronize = [this](const std::function<void()>& call) {
    // Qt's blocking hand-over waits on a semaphore inside Qt; the mutex
    // passed from thread to thread around the call also orders the
    // report's memory for a checker that does not see into Qt (TSan). A
    // call dropped with its window never touches it.
    std::mutex order;
    { std::lock_guard<std::mutex> handed(order); }
    // The lambda may hold references to the caller's locals because the caller waits here until it
    // has run. For the same reason this must not be called from the window's own thread: it would
    // wait for itself forever.
    QMetaObject::invokeMethod(
        this,
        [&call, &order] {
          { std::lock_guard<std::mutex> taken(order); }
          call();
          std::lock_guard<std::mutex> done(order);
        },
        Qt::BlockingQueuedConnection);
    std::lock_guard<std::mutex> returned(order);
  };
  // Handles events for at most about 10 milliseconds, then returns to the caller.
  environment.process_messages = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); };
  environment.translate = [](const std::string& text) { return korvane::Tr(text); };

  // Taken before the log and the worker exist, so a second Updater with the same caption closes
  // without opening the log or starting a check.
  if (!AcquireLock(Q(arguments_.UpdaterTitle))) {
    CloseWindow();
    return;
  }
  log_ = std::make_unique<updater::KxLogger>(updater::UpdateLogPath());
  worker_ = updater::clsThread::Create(settings, callbacks, environment);
  // The link is found by caption, so listening starts only once the lock has made this process the
  // one Updater using it.
  listener_.Listen(Q(arguments_.UpdaterTitle));
  elapsed_timer_.start();
  controller_->ResetPage();
  worker_->StartCheck();
}

// The lock is the flock, not the file's existence: the file stays behind, and the kernel drops the
// lock when the process ends, even after a crash. lock_fd_ must therefore stay open for the
// window's whole life.
bool TfrmMain::AcquireLock(const QString& caption) {
  const QString path = link::CaptionFilePath(QStringLiteral("korvane-updater-"), caption, QStringLiteral(".lock"));
  QDir().mkpath(QFileInfo(path).absolutePath());
  // O_CLOEXEC matters because a flock belongs to the open file: a started program that inherited
  // the descriptor would keep the lock after this process ended.
  lock_fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (lock_fd_ >= 0) ::close(lock_fd_);
  // Reset so that the destructor does not close the same number again.
  lock_fd_ = -1;
  return false;
}

void TfrmMain::OnLink(quint32 message, quint32 wparam, quint32) {
  if (!controller_) return;
  if (message == link::kCloseMessage) {
    CancelByUser();
    return;
  }
  // Only the low byte counts, read as a signed number: 0x05 gives 5 and 0xFF gives -1. Messages
  // that come before the controller exists are dropped above.
  controller_->OnLinkMessage(static_cast<int8_t>(wparam & 0xFFu));
}

// With a controller the decision is its own, and the window may stay open; before that there is no
// job to stop, so the window closes at once.
void TfrmMain::CancelByUser() {
  if (controller_) {
    controller_->OnCancel();
  } else {
    CloseWindow();
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Until CloseWindow has set closing_, a close request is refused and treated as Cancel.
  if (!closing_) {
    event->ignore();
    CancelByUser();
    return;
  }
  event->accept();
}

void TfrmMain::SetFileText(const std::string& text) {
  file_text_ = text;
  const QFontMetrics metrics(file_->font());
  // A label that has not been laid out yet has no useful width, so 20 pixels or less falls back to
  // 360.
  const int width = file_->width() > 20 ? file_->width() : 360;
  file_->setText(Q(ShortenPath(text, [&](const std::string& candidate) {
    return metrics.horizontalAdvance(Q(candidate)) <= width;
  })));
}

void TfrmMain::SetFileProgress(int64_t position, int64_t maximum, const std::string& text) {
  ShowProgress(file_progress_text_, file_bar_, position, maximum, text);
}

void TfrmMain::SetOverallProgress(int64_t position, int64_t maximum, const std::string& text) {
  ShowProgress(overall_progress_text_, overall_bar_, position, maximum, text);
}

// Sets the labels only; the two bars and their texts change through SetFileProgress and
// SetOverallProgress.
void TfrmMain::ShowReport(const updater::StateReport& report) {
  top_title_->setText(Q(report.title));
  top_status_->setText(Q(report.subtitle));
  SetFileText(report.file);
  speed_->setText(Q(report.speed));
  status_->setText(Q(report.status));
  elapsed_->setText(Q(report.elapsed));
  remaining_->setText(Q(report.remaining));
  file_caption_->setText(Q(report.file_caption));
}

void TfrmMain::ClearPage() {
  for (QLabel* label : {top_title_, top_status_, file_, speed_, status_, elapsed_, remaining_, file_progress_text_,
                        overall_progress_text_}) {
    label->clear();
  }
  file_bar_->setValue(0);
  overall_bar_->setValue(0);
  // Also undoes an earlier SetWorkEnabled(false), so a cleared page can be cancelled again.
  SetWorkEnabled(true);
}

// Greys out the Cancel button, but the title bar's close still reaches CancelByUser.
void TfrmMain::SetWorkEnabled(bool enabled) {
  work_->setEnabled(enabled);
  cancel_->setEnabled(enabled);
}

void TfrmMain::ShowWindow() {
  show();
  BringToFront();
}

void TfrmMain::BringToFront() {
  // A hidden window stays hidden; ShowWindow is the call that makes it visible first.
  if (!isVisible()) return;
  // Clears only the minimized bit and keeps the other state bits.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

void TfrmMain::CloseWindow() {
  // Must come before close(), or closeEvent would refuse the close and turn it into another
  // Cancel.
  closing_ = true;
  close();
  // A hidden window's close does not end the program by itself.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void TfrmMain::ProcessMessages() { QCoreApplication::processEvents(); }

// Blocks the window's thread, so no events are handled meanwhile. The value must not be negative:
// the cast would turn it into a huge wait.
void TfrmMain::Sleep(int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }

bool TfrmMain::AskYesNo(const std::string& text) {
  TfrmShowMessage dialog(this, Q(text), 4);
  // Any result other than mrOk counts as no.
  return dialog.Run() == mrOk;
}

void TfrmMain::Tell(const std::string& text) {
  TfrmShowMessage dialog(this, Q(text), 3);
  dialog.Run();
}

void TfrmMain::PlainMessage(const std::string& text) {
  // Like the dialog: a window of its own above the others, since this
  // window may be hidden and the wizard's window the active one.
  QMessageBox box(QMessageBox::Warning, windowTitle(), Q(text), QMessageBox::Ok);
  box.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                     Qt::WindowStaysOnTopHint);
  box.exec();
}

std::string TfrmMain::ChooseSetupFile() {
  QFileDialog dialog(this);
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QStringLiteral("Exe Files (*.exe)"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
  QString path = dialog.selectedFiles().front();
  // "Setup" becomes "Setup.exe", while "Setup.EXE" stays as it is, since the case is ignored.
  if (!path.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) path += QStringLiteral(".exe");
  return path.toStdString();
}

void TfrmMain::Log(const std::string& line) {
  // Lines are dropped while there is no log: before the lock is held and after the destructor has
  // let the log go.
  if (log_) log_->Write(line);
}

std::string TfrmMain::Translate(const std::string& text) { return korvane::Tr(text); }

pid_t TfrmMain::WindowProcess(const std::string& caption) { return link::WindowProcess(Q(caption)); }

bool TfrmMain::ProcessRunning(pid_t process) {
  // Signal 0 sends nothing and only asks whether the process can be signalled. Zero and negative
  // numbers are turned away first, because kill would take them as process groups.
  if (process <= 0 || ::kill(process, 0) != 0) return false;
  // A process that has ended but is not yet reaped no longer runs.
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The program's name stands in brackets and may itself hold spaces or brackets, so the last ")"
  // is the one that ends it. In "42 (a) b) Z 1" it is at index 8, and the state letter is two
  // further on, at 10.
  const size_t close = text.rfind(')');
  // If the line cannot be read or is too short, the answer of kill stands and the process counts
  // as running.
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

bool TfrmMain::Post(const std::string& caption, int code, uint32_t value) {
  return link::PostLink(Q(caption), code, value);
}

bool TfrmMain::PostClose(const std::string& caption) {
  return link::PostCloseCommand(Q(caption));
}

bool TfrmMain::StartProgram(const std::string& path) {
  // The program runs detached, so it outlives the Updater, with its own folder as working
  // directory. True means only that it was started.
  return QProcess::startDetached(Q(path), {}, QFileInfo(Q(path)).absolutePath());
}

}  // namespace tarvik::updater_ui
