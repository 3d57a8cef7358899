// Internal to platform/: the OpenGL ES dialect of the generated programs.
#pragma once

#include <string>

namespace svgfx {

struct ProgramKey;

// The first lines of every ES shader: GLSL ES 3.00 and the precisions it
// asks a fragment shader to state.
const char* GlesShaderPrelude(bool fragment);

// The GLSL of a key in one dialect (desktop GLSL 3.30 core, or GLSL ES 3.00
// when `es`), whichever API is selected; for the tests and diagnostics.
std::string ProgramSourceIn(const ProgramKey& key, bool fragment, bool es);

}  // namespace svgfx
