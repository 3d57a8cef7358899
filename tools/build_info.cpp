#include "tools/build_info.h"

// Both written into the build folder: the version by CMake's configuration,
// the commit at every build.
#include "build_commit.h"
#include "build_version.h"

#include <strings.h>

const char* D3DTBuildVersion(void) { return SANDVALE_VERSION; }

const char* D3DTBuildCommit(void) { return SANDVALE_COMMIT; }

int D3DTIsVersionWord(const char* argument) {
  return argument && (strcasecmp(argument, "--version") == 0 || strcasecmp(argument, "-version") == 0);
}

void D3DTPrintVersion(FILE* f, const char* program) {
  fprintf(f, "%s %s\ncommit %s\n", program, D3DTBuildVersion(), D3DTBuildCommit());
}
