// Demo_maths: the module's version line.
#include "scene/demo_maths.h"

#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 2 $";
static const char kDate[] = "$Date: 16/03/01 18:20 $";

// ================================================================ state

static struct {
  // Static storage, so the pointer handed out stays valid after the call returns.
  char version[96];
} DemoMaths = {""};

// ================================================================ public functions

const char* DemoMaths_ModuleVersion(void) {
  // Every call writes the same text again; the buffer's size goes along as the limit for the
  // formatted line.
  D3DTModuleVersion(DemoMaths.version, sizeof(DemoMaths.version), "Demo_maths Module Version, %s, %s", kRevision,
                    kDate);
  return DemoMaths.version;
}
