#include "os/linux/dev_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/log.h"
#include "os/linux/dev_desktop.h"
#include "os/sim/desktop.h"
#include "os/sim/pasteboard.h"
#include "os/sim/workspace.h"
#include "os/workspace.h"

namespace tq::os::linux_desktop {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::os";
constexpr int kRefreshMs = 100;

QString from_utf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

class DevWindowImpl final : public DevWindow {
 public:
  DevWindowImpl() : window_(new QWidget()) {
    window_->setObjectName(kDevWindowId);
    window_->setWindowTitle("Simulated desktop — Simulated Editor");
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window_);
    auto* caption = new QLabel(
        "The simulated frontmost application's text field. Dictation lands here while this "
        "window has the focus; your edits are what the program sees.",
        window_);
    caption->setWordWrap(true);
    layout->addWidget(caption);
    field_ = new QPlainTextEdit(window_);
    field_->setObjectName(kDevFieldId);
    // The Menu key is the Fn trigger here; it must not open a menu over the field.
    field_->setContextMenuPolicy(Qt::PreventContextMenu);
    layout->addWidget(field_, 1);
    pasteboard_ = new QLabel(window_);
    pasteboard_->setObjectName(kDevPasteboardId);
    pasteboard_->setWordWrap(true);
    pasteboard_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(pasteboard_);
    frontmost_ = new QLabel(window_);
    frontmost_->setObjectName(kDevFrontmostId);
    layout->addWidget(frontmost_);
    window_->resize(480, 320);
    // In the top right corner, clear of the program's windows, which open centred.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      window_->move(area.right() - window_->width() - 24, area.top() + 24);
    }

    QObject::connect(field_, &QPlainTextEdit::textChanged, field_, [this] { push_text(); });
    QObject::connect(field_, &QPlainTextEdit::cursorPositionChanged, field_,
                     [this] { push_selection(); });
    QObject::connect(field_, &QPlainTextEdit::selectionChanged, field_,
                     [this] { push_selection(); });
    focus_connection_ = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, window_,
                                         [this](QWindow* focused) { follow_focus(focused); });
    timer_ = new QTimer(window_);
    QObject::connect(timer_, &QTimer::timeout, window_, [this] { refresh(); });
    timer_->start(kRefreshMs);

    refresh();
    window_->show();
    window_->raise();
    window_->activateWindow();
    TQ_INFO(kTarget, "development window of the simulated desktop is open");
  }

  ~DevWindowImpl() override {
    QObject::disconnect(focus_connection_);
    delete window_.data();
  }

  void refresh() override {
    if (!window_) return;
    const auto& app = dev_text_app();
    // Ten times a second: the field's text is copied only when it changed, since after a very
    // large take it may hold megabytes.
    if (const std::uint64_t revision = app.field->revision(); shown_revision_ != revision) {
      shown_revision_ = revision;
      const QSignalBlocker block(field_);
      field_->setPlainText(from_utf8(app.field->text()));
      show_selection(app.field->selection());
    }
    auto clip = sim::pasteboard().peek_text();
    pasteboard_->setText(clip ? "Pasteboard: " + from_utf8(*clip)
                              : QString("Pasteboard: (no text)"));
    auto front = sim::frontmost_application();
    QString name = "none";
    if (front) {
      name = front->pid == sim::own_pid() ? QString("Talvo Quorl")
                                          : from_utf8(front->localized_name.value_or("?"));
    }
    frontmost_->setText("Frontmost application: " + name);
  }

 private:
  // A person's edit goes into the simulated field at once, so the edit tracker reads it.
  void push_text() {
    const QByteArray utf8 = field_->toPlainText().toUtf8();
    auto& field = *dev_text_app().field;
    field.set_text(std::string(utf8.constData(), std::size_t(utf8.size())));
    // What the person typed is on screen already.
    shown_revision_ = field.revision();
    push_selection();
  }

  void push_selection() {
    const QTextCursor cursor = field_->textCursor();
    const int start = std::min(cursor.anchor(), cursor.position());
    const int end = std::max(cursor.anchor(), cursor.position());
    dev_text_app().field->select({start, end - start});
  }

  void show_selection(AxRange range) {
    QTextCursor cursor = field_->textCursor();
    const int size = field_->document()->characterCount() - 1;
    const int start = std::clamp(int(range.location), 0, size);
    const int end = std::clamp(int(range.location + range.length), start, size);
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    field_->setTextCursor(cursor);
  }

  // The person's focus picks the frontmost application. Popups and tool tips (a menu of the
  // tray) and focus that left for another program of the machine leave it as it was.
  void follow_focus(QWindow* focused) {
    if (!focused || !window_) return;
    const Qt::WindowFlags type = focused->flags() & Qt::WindowType_Mask;
    if (type == Qt::Popup || type == Qt::ToolTip) return;
    const bool editor = window_->windowHandle() == focused;
    const int pid = editor ? dev_text_app().pid : sim::own_pid();
    sim::workspace().set_frontmost(pid);
    refresh();
  }

  QPointer<QWidget> window_;
  QPlainTextEdit* field_ = nullptr;
  QLabel* pasteboard_ = nullptr;
  QLabel* frontmost_ = nullptr;
  QTimer* timer_ = nullptr;
  QMetaObject::Connection focus_connection_;
  std::optional<std::uint64_t> shown_revision_;  // none before the first refresh
};

}  // namespace

std::unique_ptr<DevWindow> open_dev_window() { return std::make_unique<DevWindowImpl>(); }

}  // namespace tq::os::linux_desktop
