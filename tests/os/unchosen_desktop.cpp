// A program that calls into the system interfaces before any desktop was chosen: it must end
// there, saying so, rather than answer from a desktop nobody chose. Run by CTest, which looks for
// the message.

#include "os/desktop.h"
#include "os/pasteboard.h"

int main() { return static_cast<int>(tq::os::desktop().pasteboard.change_count()); }
