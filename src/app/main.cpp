/*
 * Hands the arguments to run_main, whose result becomes the exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return tq::app::run_main(argc, argv); }
