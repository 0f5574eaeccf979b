// cokmap-check: is a deck sound before it is run?

#include "check/check.h"
#include "companion/command_frame.h"

int main(int argc, char** argv) {
  return cokmap::companion::companionMain(argc, argv, cokmap::check::checkMain);
}
