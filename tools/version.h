// Module version lines: every module reports its revision and date, kept
// as revision-control keyword texts ("$Revision: 26 $"), through a format
// of its own ("Anim Module Version, %s, %s"). Stateless.
#pragma once

#include <cstddef>

// Fills buffer with format, given the values of the two keywords: the text
// between the keyword's ": " and the " $" that closes it.
void D3DTModuleVersion(char* buffer, size_t size, const char* format, const char* revisionKeyword,
                       const char* dateKeyword);
