// cokmap-slurm: a run submitted to Slurm as an array of shards and a merge.

#include <iostream>
#include <string>
#include <vector>

#include "cluster/slurm.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return cokmap::cluster::slurmMain(arguments, std::cout, std::cerr);
}
