#!/usr/bin/env python3
# A Qt 5 application for the desktop tests (PyQt5, Debian's python3-pyqt5): one window with a
# text field holding the text given on the command line; prints "ready" once it is shown. It
# joins the accessibility bus only as Qt 5 does by itself, never by QT_LINUX_ACCESSIBILITY_ALWAYS_ON.
import sys

from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import QApplication, QLineEdit

app = QApplication(sys.argv[:1])
field = QLineEdit(sys.argv[1] if len(sys.argv) > 1 else "")
field.setWindowTitle("Qt 5 target")
field.show()
QTimer.singleShot(0, lambda: (print("ready", flush=True)))
sys.exit(app.exec_())
