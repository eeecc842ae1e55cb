#pragma once
// The program's windows while the program is hidden. A Linux desktop has no Hide for a whole
// program, so hiding takes each of its framed windows off the screen and remembers it, and
// showing puts the same windows back as they were (minimised ones stay minimised, the one that
// was active is active again). Windows that are not the program's ordinary ones stay: the
// floating panels (tool windows and popups) and the simulated desktop's development window,
// which stands for another program. Main thread, with a Qt widget application.

class QWidget;

namespace tq::os::linux_desktop {

void hide_program_windows();
void show_program_windows();
// Whether `window` is one of the windows hidden that way and not shown since.
bool hidden_with_program(const QWidget* window);

}  // namespace tq::os::linux_desktop
