/*
 * Wraps a QLineEdit that does the editing, while the element around it paints the frame and passes
 * on events. Text changes arrive through the textChanged signal, and Enter and focus changes
 * through an event filter on the edit. The setting_text_ flag separates changes made by set_text
 * from the others, so only the latter reach the change handler.
 */
#include "kit/text_input.h"

#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>

#include "kit/qt_painter.h"
#include "kit/text.h"

namespace tq::kit {
namespace {

const FontSpec kFont{13, 400, {}};
constexpr float kFramedHeight = 34;
constexpr float kPadX = 11;

QColor qcolor(const char* k) {
  const Rgba c = theme().color(k);
  QColor q;
  q.setRgbF(c.r, c.g, c.b, c.a);
  return q;
}

}  // namespace

TextInput::TextInput(std::string placeholder, bool framed, QWidget* parent)
    : Element(parent), framed_(framed), edit_(new QLineEdit(this)) {
  // Focus given to the element goes to the edit, which is where focused() looks for it.
  setFocusProxy(edit_);
  setCursor(Qt::IBeamCursor);
  edit_->setFrame(false);
  edit_->setFont(make_font(kFont));
  edit_->setPlaceholderText(QString::fromStdString(placeholder));
  edit_->installEventFilter(this);
  QObject::connect(edit_, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (setting_text_ || !on_change_) return;
    auto handler = on_change_;
    handler(t.toStdString());
  });
  theme_changed();
}

std::string TextInput::text() const { return edit_->text().toStdString(); }

void TextInput::set_text(std::string_view text) {
  // setText emits textChanged before it returns, so the flag has to be set around the call for the
  // slot to see it.
  setting_text_ = true;
  edit_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  setting_text_ = false;
}

void TextInput::set_placeholder(std::string_view text) {
  edit_->setPlaceholderText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TextInput::focus() { edit_->setFocus(Qt::OtherFocusReason); }
bool TextInput::focused() const { return edit_->hasFocus(); }

void TextInput::submit() {
  if (!on_submit_) return;
  auto handler = on_submit_;
  handler();
}

bool TextInput::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_) {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        submit();
        // Returning true stops the event here, so the line edit does not handle Enter itself.
        return true;
      }
    } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
      // The edit gains or loses the focus, but this element paints the border that shows it and so
      // must repaint.
      update();
    }
  }
  return Element::eventFilter(watched, event);
}

Corners TextInput::corner_radii() const { return framed_ ? Corners::all(8) : Corners{}; }

float TextInput::height_for_width(float) const {
  return framed_ ? kFramedHeight : text_metrics().line_height(kFont) + 4;
}

void TextInput::paint(Painter& p) {
  if (!framed_) return;
  p.quad({bounds(), corner_radii(), key("background").resolve(), Edges::all(1),
          key(focused() ? "ring" : "input.border").resolve()});
}

void TextInput::resizeEvent(QResizeEvent* event) {
  Element::resizeEvent(event);
  // The edit is inset by 11 on each side of a framed field: a width of 180 leaves it 158.
  const int pad = framed_ ? static_cast<int>(kPadX) : 0;
  edit_->setGeometry(pad, 0, std::max(0, width() - 2 * pad), height());
}

void TextInput::theme_changed() {
  QPalette pal = edit_->palette();
  // A transparent base lets the background painted by this element show through the edit.
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Window, Qt::transparent);
  pal.setColor(QPalette::Text, qcolor("foreground"));
  pal.setColor(QPalette::PlaceholderText, qcolor("muted.foreground"));
  pal.setColor(QPalette::Highlight, qcolor("selection.background"));
  pal.setColor(QPalette::HighlightedText, qcolor("foreground"));
  edit_->setPalette(pal);
  update();
}

}  // namespace tq::kit
