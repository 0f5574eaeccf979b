// cokmap-slurm: a run submitted to Slurm as an array of shards and a merge.

#include "cluster/slurm.h"
#include "companion/command_frame.h"

int main(int argc, char** argv) {
  return cokmap::companion::companionMain(argc, argv, cokmap::cluster::slurmMain);
}
