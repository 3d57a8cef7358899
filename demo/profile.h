// Profile: the module keeps only its version line for the results file.
// Stateless.
//
//   Profile_ModuleVersion   version line of the module
#pragma once

const char* Profile_ModuleVersion(void);
