// Demo_maths: the scene's maths helpers live in the tools library; the
// module keeps only its version line for the results file. Stateless.
//
//   DemoMaths_ModuleVersion   version line of the module
#pragma once

const char* DemoMaths_ModuleVersion(void);
