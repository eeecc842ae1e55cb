// A stand-in for another application of the desktop: one window with a text field, which writes
// everything it holds to the file named on its command line (the whole text, on every change),
// so a test reads what the application received. It prints "ready" once its window is shown.
// With TQ_TARGET_TEXT in its environment the field starts with that text and the caret at its
// end, and it also writes its selection (start and end in Qt's UTF-16 positions, then the
// selected text, one a line) to the file's name with ".selection" appended.

#include <QApplication>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextCursor>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: tq-target-app FILE\n");
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  QPlainTextEdit edit;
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
  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return app.exec();
}
