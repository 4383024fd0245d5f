// tarnwick: moves the data of an S-record file to a new base address.
#include "cli/front_end.h"

int main(int argc, char** argv) { return tarnwick::runCommandLine(argc, argv); }
