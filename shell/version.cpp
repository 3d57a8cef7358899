// The shell's version line for the application's results file.
#include "shell/corvane.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 19 $";
static const char kDate[] = "$Date: 20/11/01 14:37 $";

// ================================================================ state

static struct {
  char version[96];
} ShellVersion = {""};

// ================================================================ public functions

const char* D3DFEModuleVersion() {
  D3DTModuleVersion(ShellVersion.version, sizeof(ShellVersion.version), "Corvane Module Version, %s, %s", kRevision,
                    kDate);
  return ShellVersion.version;
}
