// cokmap-shard: one row range of a run, in a directory of its own.

#include "cluster/shard.h"
#include "companion/command_frame.h"

int main(int argc, char** argv) {
  return cokmap::companion::companionMain(argc, argv, cokmap::cluster::shardMain);
}
