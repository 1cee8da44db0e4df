/*
 * Hands the command line to run_zub with the fast reduction and exits with its status.
 */
#include "compressor/zub_run.h"

int main(int argc, char** argv) { return zub::run_zub(argc, argv, zub::reduction::fast); }
