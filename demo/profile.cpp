// Profile: the module's version line.
#include "demo/profile.h"

#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 6 $";
static const char kDate[] = "$Date: 16/03/01 18:57 $";

// ================================================================ state

static struct {
  char version[96];
} Profile = {""};

// ================================================================ public functions

const char* Profile_ModuleVersion(void) {
  // The line is formatted into the static Profile.version on each call, so the returned pointer
  // stays usable after the return, and a later call writes to the same storage.
  D3DTModuleVersion(Profile.version, sizeof(Profile.version), "Profile Module Version, %s, %s", kRevision, kDate);
  return Profile.version;
}
