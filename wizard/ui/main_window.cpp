// Building the main window, drawing the flow's view, and the window's side
// of start-up, shutdown, the VCI test's dialogs and DRIVERS.
#include "wizard/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "platform/registry.h"
#include "settings/passthru_json.h"
#include "settings/settings_keys.h"
#include "wizard/core/loaded_library.h"
#include "wizard/core/registration_notice.h"
#include "wizard/core/utilities.h"
#include "wizard/settings/pass_thru_registration.h"
#include "wizard/ui/art.h"
#include "wizard/ui/message_dialog.h"

namespace korvane::ui {
namespace {

// Builds the window once, with every control and signal in place, then acts as the screen side of
// PageFlow. User input goes to flow_ through lambdas, the event filter and keyPressEvent; the flow
// answers through the FlowHost methods, and ShowView copies its WindowView into the widgets.
// FormCreate must run after construction, as it loads the settings and starts the flow. The shown
// page, the focus memory and the drawing_ flag are shared between ShowView, FollowFocus and the
// language list's handler. Several host methods pump events, so handlers can run inside them.
constexpr int kPageWidth = 1018;
// Height left for a page between the title and buttons bands: 739 - 185 - 120 = 434 pixels.
constexpr int kPageHeight = 739 - 185 - 120;

}  // namespace

TfrmMain::TfrmMain(const ProgramPlace& place)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      place_(place),
      settings_(place.folder.toStdString()),
      dialog_watch_(this, [] { return static_cast<QWidget*>(CurrentDialog()); }) {
  setObjectName(QStringLiteral("TfrmMain"));
  UseWizardLook(this);
  setFixedSize(1018, 739);
  setWindowTitle(QApplication::applicationDisplayName());

  // The content keeps its size; on a screen too small for it the window
  // shrinks to the screen and the content scrolls (FitToScreen).
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The area itself draws no focus: it is no Tab stop. The keys a focused
  // control leaves alone (arrows, Page Up and Down) still reach it and
  // scroll.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setGeometry(0, 0, 1018, 739);
  content_ = new QWidget;
  content_->setFixedSize(1018, 739);
  UseWizardLook(content_);
  scroll_->setWidget(content_);
  // Tabbing to a control outside the visible part scrolls it in with 10 pixels to spare. `now` is
  // null when the application loses the focus, and widgets outside content_, such as a dialog's
  // buttons, must not move the page.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now != nullptr && content_->isAncestorOf(now)) scroll_->ensureWidgetVisible(now, 10, 10);
  });
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  TitleFrame = new TfraTitle(content_);
  TitleFrame->setFixedHeight(185);
  SetSourceText(TitleFrame->TitleLabel, "CONFIGURATION WIZARD");
  SetSourceText(TitleFrame->Phase1Label, "Configuration");
  SetSourceText(TitleFrame->Phase2Label, "Test");
  PageControl = new QStackedWidget(content_);
  ButtonsFrame = new TfraButtons(content_);
  ButtonsFrame->setFixedHeight(120);
  layout->addWidget(TitleFrame);
  // The stretch of 1 gives the stack whatever the two bands leave. When ShowView hides both bands,
  // the stack grows from 434 to the full 739 pixels, which the welcome picture needs.
  layout->addWidget(PageControl, 1);
  layout->addWidget(ButtonsFrame);

  // 1: welcome, a full-window picture with two centred labels over it.
  auto* welcome = new QWidget(PageControl);
  WellcomeImage = new QLabel(welcome);
  WellcomeImage->setGeometry(0, 0, 1018, 739);
  WellcomeImage->setPixmap(Picture(QStringLiteral("welcome"), 1018, 739));
  // Created after the picture and as its siblings, so the labels are stacked on top of it.
  WelcomeLabel1 = new QLabel(welcome);
  WelcomeLabel1->setGeometry(0, 190, 1018, 120);
  WelcomeLabel2 = new QLabel(welcome);
  WelcomeLabel2->setGeometry(0, 310, 1018, 60);
  for (auto [label, pixels, text] : {std::tuple{WelcomeLabel1, 96, "Welcome!"},
                                     std::tuple{WelcomeLabel2, 43, "SETUP YOUR PASSTHRU VCI"}}) {
    QFont font = this->font();
    font.setPixelSize(pixels);
    // The 96-pixel greeting comes out bold, the 43-pixel line below it does not.
    font.setBold(pixels > 50);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    SetTextColor(label, QColor(79, 79, 79));
    SetSourceText(label, text);
  }
  // The labels cover part of the picture, so each of the three widgets needs the filter for a
  // click anywhere to count; eventFilter turns it into WelcomeClick.
  for (QWidget* clickable : {static_cast<QWidget*>(WellcomeImage), static_cast<QWidget*>(WelcomeLabel1),
                             static_cast<QWidget*>(WelcomeLabel2)}) {
    clickable->installEventFilter(this);
    clickable->setCursor(Qt::PointingHandCursor);
  }
  PageControl->addWidget(welcome);

  // 2: language list.
  QWidget* language_page = NewPage("Select language");
  LanguageListBox = new QListWidget(language_page);
  LanguageListBox->setObjectName(QStringLiteral("LanguageListBox"));
  // Room for six entries: the style sheet gives an item 38 pixels plus a 1-pixel border above and
  // below, so 40 each, and the list's own border adds the last 2.
  LanguageListBox->setGeometry((kPageWidth - 320) / 2, 95, 320, 6 * 40 + 2);
  LanguageListBox->setFrameShape(QFrame::NoFrame);
  LanguageListBox->setSelectionMode(QAbstractItemView::SingleSelection);
  LanguageListBox->setStyleSheet(QStringLiteral(
      "QListWidget { border: 1px solid rgb(224,224,224); outline: 0; }"
      "QListWidget:focus { border: 1px solid rgb(79,79,79); }"
      "QListWidget::item { height: 38px; padding-left: 15px; border: 1px solid transparent; color: black; }"
      "QListWidget::item:hover { background: rgb(245,245,245); }"
      "QListWidget::item:selected { background: rgb(79,79,79); color: white; }"
      "QListWidget::item:focus { border: 1px dotted rgb(128,128,128); }"));
  // The highlighted entry is the choice, whatever made it so: a click, the
  // arrow keys, a press on one entry dragged to another.
  connect(LanguageListBox, &QListWidget::itemSelectionChanged, this, [this] {
    // ShowView clears and sets the selection itself; without this test those changes would come
    // back to the flow as user choices. A selection emptied by the user is passed on as -1.
    if (drawing_) return;
    const QList<QListWidgetItem*> selected = LanguageListBox->selectedItems();
    flow_->LanguageClick(selected.isEmpty() ? -1 : LanguageListBox->row(selected.first()));
  });

  // 3: switch the VCI on.
  QWidget* turn_on_page = NewPage("Turn on your VCI");
  TurnOnImage = new QLabel(turn_on_page);
  // Centred at x = (1018 - 640) / 2 = 189 and placed at y = 434 - 330 = 104, so the picture ends
  // exactly at the top of the buttons band.
  TurnOnImage->setGeometry((kPageWidth - 640) / 2, kPageHeight - 330, 640, 330);
  TurnOnImage->setPixmap(Picture(QStringLiteral("turn_on"), 640, 330));

  // 4: connection choice.
  QWidget* connection_page = NewPage("Select connection type");
  ConnectionTypeFrame = new TfraConnectionType(connection_page);
  ConnectionTypeFrame->move(70, 100);
  connect(ConnectionTypeFrame, &TfraConnectionType::usbRadioClicked, this, [this] { flow_->UsbRadioClick(); });
  connect(ConnectionTypeFrame, &TfraConnectionType::bluetoothRadioClicked, this,
          [this] { flow_->BluetoothRadioClick(); });
  connect(ConnectionTypeFrame, &TfraConnectionType::comEditChanged, this,
          [this](const std::string& text) { flow_->ComEditChanged(text); });
  connect(ConnectionTypeFrame, &TfraConnectionType::macEditChanged, this,
          [this](const std::string& text) { flow_->MacEditChanged(text); });
  connect(ConnectionTypeFrame, &TfraConnectionType::logSwitchClicked, this, [this] { flow_->LogSwitchClick(); });
  connect(ConnectionTypeFrame, &TfraConnectionType::installDriversClicked, this,
          &TfrmMain::cmdUSBInstallDriversClick);

  // 5: VCI information, seven rows 45 pixels apart.
  QWidget* info_page = NewPage("VCI information");
  info_panel_ = new QWidget(info_page);
  info_panel_->setObjectName(QStringLiteral("SystemInfoPanel"));
  info_panel_->setGeometry(InfoPanelGeometry(0, kPageWidth));
  auto* rows = new QVBoxLayout(info_panel_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  for (std::size_t i = 0; i < InfoValues.size(); ++i) {
    InfoValues[i] = new TfraInfoValue(info_panel_);
    InfoValues[i]->setFixedHeight(45);
    rows->addWidget(InfoValues[i]);
  }
  // PlaceInfoPanel depends on the viewport's width and the horizontal scroll position, so both are
  // watched. Hooked up after info_panel_ exists, because the handler uses it.
  scroll_->viewport()->installEventFilter(this);
  connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TfrmMain::PlaceInfoPanel);

  AutoNextTimer = new QTimer(this);
  // Each start gives one AutoNext call; the flow has to ask again through SetAutoNext for another.
  AutoNextTimer->setSingleShot(true);
  connect(AutoNextTimer, &QTimer::timeout, this, [this] { flow_->AutoNext(); });
  connect(ButtonsFrame->cmdNext, &FlatButton::clicked, this, [this] { flow_->NextClick(); });
  connect(ButtonsFrame->cmdBack, &FlatButton::clicked, this, [this] { flow_->BackClick(); });

  // Created last, when the widgets its host calls touch are all there. The lambdas connected above
  // read flow_ when a signal arrives, not when they are connected, so they may come before it; no
  // such signal may fire earlier than this line.
  flow_ = std::make_unique<PageFlow>(settings_, language_, connection_, *this);
  flow_->SetDriverInstaller((place_.folder + QStringLiteral("/CP210x_VCP_Linux/install-serial-access")).toStdString());
}

// Takes back the fonts FormCreate registered with the application, which would otherwise stay
// registered after the window is gone.
TfrmMain::~TfrmMain() {
  for (int id : font_ids_) QFontDatabase::removeApplicationFont(id);
}

// Adds an empty page with a centred heading to the stack. The order of calls fixes the page's
// index, and ShowView finds a page by its number minus one, so a new page must be inserted in the
// same place as in the flow's numbering.
QWidget* TfrmMain::NewPage(const char* title) {
  auto* page = new QWidget(PageControl);
  auto* label = new QLabel(page);
  label->setGeometry(0, 20, kPageWidth, 50);
  label->setAlignment(Qt::AlignCenter);
  QFont font = this->font();
  font.setPixelSize(30);
  label->setFont(font);
  SetTextColor(label, QColor(79, 79, 79));
  SetSourceText(label, title);
  PageControl->addWidget(page);
  return page;
}

// Runs the start-up steps in a fixed order: fonts, settings, flow, then registration. A failed
// registration doesn't stop the wizard; the outcome is collected and turned into a log line, a
// message or neither.
void TfrmMain::FormCreate() {
  for (const char* file : {"Roboto-Bold_1.ttf", "Roboto-Regular_1.ttf"}) {
    const int id = QFontDatabase::addApplicationFont(place_.folder + QStringLiteral("/Fonts/") + file);
    // addApplicationFont returns -1 for a file it can't load. Such a font is skipped and the text
    // falls back to another one; the destructor must not be given that id.
    if (id >= 0) font_ids_.append(id);
  }
  // The fonts may arrive only now: let every widget pick them up.
  setFont(font());
  // Loaded before the flow starts, so the flow's first steps see the stored values, and written
  // straight back.
  settings_.Load();
  settings_.Save();
  flow_->Start();
  // J2534 applications follow the registration: it names the library file
  // this process has loaded, wherever the loader found it.
  std::string library = DriverLibraryFile();
  // With no loaded library to name, the registration falls back to the library's file name in the
  // program's folder.
  if (library.empty()) library = place_.folder.toStdString() + "/" + std::string(tarvik::settings::kDriverLibraryFile);
  RegistrationOutcome outcome;
  outcome.program = place_.program.toStdString();
  outcome.machine = tarvik::settings::RegisterPassThru(library, outcome.program);
  outcome.machine_file =
      tarvik::platform::RegistryKey::KeyFilePath(tarvik::platform::Hive::kLocalMachine, tarvik::settings::kPassThruKey);
  // The ~/.passthru description of the 32-bit-integer library beside it,
  // written for every user whatever became of the machine-wide one.
  outcome.per_user_written = tarvik::settings::WritePassThruJson(tarvik::settings::Int32LibraryBeside(library),
                                                                 outcome.per_user_file, outcome.per_user_error);
  const RegistrationNotice notice = NoticeOf(outcome);
  if (!notice.log_line.empty()) std::fprintf(stderr, "Korvane: %s\n", notice.log_line.c_str());
  if (!notice.text.empty()) {
    // The message box is modal and would hold up FormCreate until answered, so it is put off until
    // the event loop runs. The notice is captured by value because the local one is gone by then.
    QTimer::singleShot(0, this, [this, notice] { AskOrTell(this, notice.text, 1, notice.detail); });
  }
}

// Zero or a negative time cancels a pending advance. A positive one starts the count afresh, even
// when the timer is already running.
void TfrmMain::SetAutoNext(int ms) {
  if (ms <= 0) {
    AutoNextTimer->stop();
  } else {
    AutoNextTimer->start(ms);
  }
}

// Brings all widgets in line with the flow's view and can be called again at any time after the
// flow exists. Page-specific parts are redrawn just for the pages that use them, and the focus is
// settled last, when buttons and lists have their new state.
void TfrmMain::ShowView() {
  const WindowView& view = flow_->View();
  TitleFrame->setVisible(view.title_shown);
  ButtonsFrame->setVisible(view.buttons_shown);
  if (TitleFrame->Phase() != view.phase) TitleFrame->SetPhase(view.phase);
  ButtonsFrame->cmdNext->setText(TrText(view.next_caption));
  ButtonsFrame->cmdNext->SetButtonEnabled(view.next_enabled);
  ButtonsFrame->cmdBack->SetButtonEnabled(view.back_enabled);
  content_->setEnabled(view.window_enabled);
  // Pages count from 1 and the stack from 0, so page 4, the connection choice, is index 3. Before
  // a first page is chosen the stack is left as it is.
  if (view.page >= kWelcome) PageControl->setCurrentIndex(view.page - 1);
  if (view.page == kLanguage) {
    drawing_ = true;
    // The names are filled in when the number of entries differs, on the first drawing for
    // example; otherwise the list keeps its items and scroll position.
    if (LanguageListBox->count() != static_cast<int>(language_.Names().size())) {
      LanguageListBox->clear();
      for (const auto& name : language_.Names()) LanguageListBox->addItem(QString::fromStdString(name));
    }
    const QList<QListWidgetItem*> selected = LanguageListBox->selectedItems();
    const int shown = selected.isEmpty() ? -1 : LanguageListBox->row(selected.first());
    // Touched only on a difference, so redrawing after the user's own choice leaves the list
    // alone. A selection of -1 leaves no entry highlighted.
    if (shown != view.language_selection) {
      LanguageListBox->clearSelection();
      LanguageListBox->setCurrentRow(view.language_selection);
    }
    drawing_ = false;
  }
  if (view.page == kConnection || view.page == kInformation) ConnectionTypeFrame->Show(connection_.Shown());
  for (std::size_t i = 0; i < InfoValues.size(); ++i) {
    // Title, value and widget share the index i, so the three must keep the same row order. Titles
    // are translated; values are shown as they come.
    InfoValues[i]->SetTexts(TrText(InfoRowTitles()[i]), QString::fromStdString(view.row_values[i]));
  }
  FollowFocus(view);
}

// Moves the focus on a change, not on each redraw, which would pull it away from a field the user
// is typing in. The last view's state is stored before the early return: if the page changes while
// the window is disabled, nothing moves yet, and the later enabling counts as a change and sets
// the focus then.
void TfrmMain::FollowFocus(const WindowView& view) {
  const bool page_changed = view.page != focus_page_ || (view.window_enabled && !focus_window_enabled_);
  const bool end_enabled = view.page == kInformation && view.next_enabled && !focus_next_enabled_;
  focus_page_ = view.page;
  focus_window_enabled_ = view.window_enabled;
  focus_next_enabled_ = view.next_enabled;
  if (!view.window_enabled || !(page_changed || end_enabled)) return;
  switch (view.page) {
    case kWelcome:
      // The window itself takes the focus, so Return and Space arrive in keyPressEvent.
      setFocus(Qt::OtherFocusReason);
      break;
    case kLanguage:
      LanguageListBox->setFocus(Qt::OtherFocusReason);
      break;
    case kConnection:
      // The chosen connection's mark, the first control in reading order
      // of its row.
      (connection_.Shown().usb_chosen ? ConnectionTypeFrame->USBRadioImage : ConnectionTypeFrame->BluetoothRadioImage)
          ->setFocus(Qt::TabFocusReason);
      break;
    default:
      if (ButtonsFrame->cmdNext->ButtonEnabled()) ButtonsFrame->cmdNext->setFocus(Qt::OtherFocusReason);
      break;
  }
}

void TfrmMain::showEvent(QShowEvent* event) {
  FitToScreen();
  QWidget::showEvent(event);
  SetCaptionButtons(this, true);
}

// On a 1024 by 600 screen the room is 1016 by 560, and the window takes that size. On 1920 by 1080
// it stays 1018 by 739. The floor of 320 by 240 wins over a smaller screen.
QSize FittedWindowSize(const QSize& wanted, const QSize& available) {
  // Room for the window manager's title bar and border.
  const QSize room = available - QSize(8, 40);
  return wanted.boundedTo(room.expandedTo(QSize(320, 240)));
}

// All 1018 pixels in sight give a width of 878 at x = 70. With 600 in sight from 200 on, the width
// is 560 and x is 220. Below 40 pixels the width is held at 0 instead of going negative. The
// height fits seven rows of 45.
QRect InfoPanelGeometry(int visible_left, int visible_width) {
  constexpr int kRowsWidth = 878;
  constexpr int kSideRoom = 20;
  const int width = std::max(0, std::min(kRowsWidth, visible_width - 2 * kSideRoom));
  return QRect(visible_left + (visible_width - width) / 2, 90, width, 7 * 45);
}

void TfrmMain::PlaceInfoPanel() {
  // The viewport is measured, not the window, because a vertical scroll bar takes width from it.
  // Pages start at the content's left edge, so the scroll position is also the first visible pixel
  // of the page.
  const int visible = std::min(scroll_->viewport()->width(), kPageWidth);
  info_panel_->setGeometry(InfoPanelGeometry(scroll_->horizontalScrollBar()->value(), visible));
}

void TfrmMain::FitToScreen() {
  const QSize wanted(1018, 739);
  setFixedSize(screen() ? FittedWindowSize(wanted, screen()->availableGeometry().size()) : wanted);
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  // The content scrolls where the window is smaller than it.
  scroll_->setGeometry(rect());
  // Each bar is allowed only in the direction where the window is smaller than the content; at
  // full size neither can appear.
  scroll_->setHorizontalScrollBarPolicy(width() < content_->width() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(height() < content_->height() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  QWidget::resizeEvent(event);
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
  // Keys the focused control left alone: Return for the default action,
  // Esc for BACK; on the welcome page Return or Space advances.
  const WindowView& view = flow_->View();
  const int key = event->key();
  const bool welcome = view.page == kWelcome;
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape || (welcome && key == Qt::Key_Space)) {
    // The key is swallowed here, not passed on: a disabled window must not react, and holding
    // Return down must not run through several pages.
    if (!view.window_enabled || event->isAutoRepeat()) return;
    if (key == Qt::Key_Escape) {
      flow_->BackClick();
    } else if (welcome) {
      flow_->WelcomeClick();
    } else {
      flow_->NextClick();
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

// Paints the new page at once, before the flow goes on with work that may keep the event loop
// waiting. Pumping events can run timers and clicks before this returns.
void TfrmMain::PageShown() {
  repaint();
  QCoreApplication::processEvents();
  BringToFront();
}

void TfrmMain::BringToFront() {
  // Clears just the minimised bit, so other window states survive; the events pumped next let the
  // restore take effect before the window is raised.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  QCoreApplication::processEvents();
  raise();
  activateWindow();
  QCoreApplication::processEvents();
}

void TfrmMain::Retranslate() {
  RetranslateAll(this);
  // The flow's texts, such as the NEXT caption and the row titles, are translated in ShowView, so
  // a language change needs a redraw too. Before the first page there is nothing to draw.
  if (flow_->CurrentPage() != kNoPage) ShowView();
}

void TfrmMain::CloseWindow() { close(); }

void TfrmMain::ProcessEvents() { QCoreApplication::processEvents(); }

// Without the modal flag ShowDialog returns while the dialog is still up. The caller keeps the
// model and can read from it whether CANCEL was pressed, even after the dialog has been freed.
std::shared_ptr<const MessageDialogModel> TfrmMain::ShowConnectingDialog() {
  return ShowDialog(this, Tr("Connecting") + "...", 1, MessageDialogModel::kHideOnClick, {}, Tr("CANCEL"));
}

void TfrmMain::CloseConnectingDialog() { CloseDialog(); }

void TfrmMain::ShowConnectingDetail(const std::string& detail) {
  // A detail that arrives when no dialog exists is dropped.
  if (TfrmShowMessage* dialog = CurrentDialog()) dialog->SetDetail(detail);
}

void TfrmMain::TellConnectionError(const std::string& detail) {
  AskOrTell(this, Tr("Connection error"), 1, detail);
}

// The dialog is asked first, and the window stays open in that case even if the dialog closes; a
// second close command is then needed for the window. Stopping the timer keeps a pending advance
// from firing after the close.
void TfrmMain::closeEvent(QCloseEvent* event) {
  if (TfrmShowMessage* dialog = CurrentDialog(); dialog != nullptr && dialog->isVisible()) {
    event->ignore();
    dialog->close();
    return;
  }
  if (!flow_->View().window_enabled) {
    event->ignore();
    return;
  }
  AutoNextTimer->stop();
  event->accept();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  // Acts on the resize without consuming it, so the scroll area still handles the event.
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) PlaceInfoPanel();
  if (event->type() == QEvent::MouseButtonRelease &&
      (watched == WellcomeImage || watched == WelcomeLabel1 || watched == WelcomeLabel2)) {
    flow_->WelcomeClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmMain::cmdUSBInstallDriversClick() {
  // The frame's signal alone isn't enough: the request counts while the button is enabled.
  if (ConnectionTypeFrame->cmdUSBInstallDrivers->ButtonEnabled()) flow_->DriversClick();
}

void TfrmMain::Tell(const std::string& text, const std::string& detail) { AskOrTell(this, text, 1, detail); }

}  // namespace korvane::ui
