// A stand-in for another application of the desktop: one window with a text field, which writes
// everything it holds to the file named on its command line (the whole text, on every change),
// so a test reads what the application received. It prints "ready" once its window is shown.
//
//   tq-target-app FILE              the field takes what is typed and pasted
//   tq-target-app --read-only FILE  a field that takes nothing, so it never reads the clipboard
//   tq-target-app --copy TEXT HTML PNG
//                                   no field: copies the three files' bytes to the clipboard as
//                                   text/plain, text/html and image/png, as a person copying
//                                   rich content in another application, and keeps them there
//
// With TQ_TARGET_TEXT in its environment the field starts with that text and the caret at its
// end (at TQ_TARGET_CARET, a UTF-16 position, when that is set too), and it also writes its
// selection (start and end in Qt's UTF-16 positions, then the selected text, one a line) to the
// file's name with ".selection" appended.

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextCursor>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

QByteArray bytes_of(const char* path) {
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void say_ready() {
  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc == 5 && std::strcmp(argv[1], "--copy") == 0) {
    auto* mime = new QMimeData();
    mime->setData("text/plain", bytes_of(argv[2]));
    mime->setData("text/html", bytes_of(argv[3]));
    mime->setData("image/png", bytes_of(argv[4]));
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    say_ready();
    return app.exec();
  }
  const bool read_only = argc == 3 && std::strcmp(argv[1], "--read-only") == 0;
  if (argc != 2 && !read_only) {
    std::fprintf(stderr, "usage: tq-target-app [--read-only] FILE | --copy TEXT HTML PNG\n");
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[argc - 1]);
  QPlainTextEdit edit;
  edit.setReadOnly(read_only);
  edit.setWindowTitle("Target Application");
  const auto keep = [&] {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(edit.toPlainText().toUtf8());
    file.commit();
  };
  if (qEnvironmentVariableIsSet("TQ_TARGET_TEXT")) {
    edit.setPlainText(qEnvironmentVariable("TQ_TARGET_TEXT"));
    edit.moveCursor(QTextCursor::End);
    if (qEnvironmentVariableIsSet("TQ_TARGET_CARET")) {
      QTextCursor caret = edit.textCursor();
      caret.setPosition(qEnvironmentVariableIntValue("TQ_TARGET_CARET"));
      edit.setTextCursor(caret);
    }
    const auto selection = [&] {
      QSaveFile file(path + ".selection");
      if (!file.open(QIODevice::WriteOnly)) return;
      const QTextCursor cursor = edit.textCursor();
      file.write(QString("%1\n%2\n%3")
                     .arg(cursor.selectionStart())
                     .arg(cursor.selectionEnd())
                     .arg(cursor.selectedText())
                     .toUtf8());
      file.commit();
    };
    selection();
    QObject::connect(&edit, &QPlainTextEdit::cursorPositionChanged, selection);
    QObject::connect(&edit, &QPlainTextEdit::selectionChanged, selection);
  }
  keep();
  QObject::connect(&edit, &QPlainTextEdit::textChanged, keep);
  edit.resize(480, 240);
  edit.show();
  edit.activateWindow();
  say_ready();
  return app.exec();
}
