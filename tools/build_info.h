// Build information: the program's version and the commit it was built
// from, for --version and the results files. Stateless.
#pragma once

#include <cstdio>

const char* D3DTBuildVersion(void);  // "1.0.6"
const char* D3DTBuildCommit(void);   // "0123456789ab", "...-modified" or "unknown"
int D3DTIsVersionWord(const char* argument);  // --version or -VERSION, in any case
void D3DTPrintVersion(FILE* f, const char* program);  // "program 1.0.6" and "commit ..." lines
