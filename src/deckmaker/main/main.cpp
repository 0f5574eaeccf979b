// cokmap-deck: from samples to an input deck.

#include "companion/command_frame.h"
#include "deckmaker/command_line.h"

int main(int argc, char** argv) {
  return cokmap::companion::companionMain(argc, argv, cokmap::deckmaker::deckMain);
}
