// sandvale-compare: the command; Compare_Main does the work.
#include "compare/compare.h"

int main(int argc, char** argv) { return Compare_Main(argc, argv); }
