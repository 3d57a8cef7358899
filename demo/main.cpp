// The program's entry: the demo (demo/sandvale) run by the shell.
#include "demo/sandvale.h"

int main(int argc, char** argv) { return Sandvale_Main(argc, argv); }
