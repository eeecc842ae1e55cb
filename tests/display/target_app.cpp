// A stand-in for another application of the desktop: one window with a text field, which writes
// everything it holds to the file named on its command line (the whole text, on every change),
// so a test reads what the application received. It prints "ready" once its window is shown.

#include <QApplication>
#include <QPlainTextEdit>
#include <QSaveFile>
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
