#pragma once
// The one QApplication of the panel tests, on the offscreen platform; the commands a view sent,
// read off its channel; and the clicks on its elements.

#include <vector>

#include "core/app_command.h"

class QApplication;
class QWidget;

namespace tq::test {

QApplication& panels_app();

// Every command waiting on the channel, in send order.
std::vector<AppCommand> drain(CommandReceiver& commands);

// Shows a panel's window off screen at its size and lays out its tree now.
void show_laid_out(QWidget* window);

// A left click in the middle of the element with this id under `root`; false when there is none.
bool click(QWidget* root, const char* id);

}  // namespace tq::test
