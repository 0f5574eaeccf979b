// cokmap-shard: one row range of a run, in a directory of its own.

#include <iostream>
#include <string>
#include <vector>

#include "cluster/shard.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return cokmap::cluster::shardMain(arguments, std::cout, std::cerr);
}
