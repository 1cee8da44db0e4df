// zub with the plain colour reduction: the baseline the speed-ups are measured against.
#include "compressor/zub_run.h"

int main(int argc, char** argv) { return zub::run_zub(argc, argv, zub::reduction::plain); }
