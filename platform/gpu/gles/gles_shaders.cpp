// The OpenGL ES dialect of the generated programs.
#include "platform/gpu/gles/gles_shaders.h"

namespace svgfx {

// ES 3.0 guarantees highp in fragment shaders, and samplers default to lowp
// there (a texel read at lowp may keep fewer than 8 bits on some GPUs).
const char* GlesShaderPrelude(bool fragment) {
  return fragment ? "#version 300 es\n"
                    "precision highp float;\n"
                    "precision highp sampler2D;\n"
                    "precision highp samplerCube;\n"
                  : "#version 300 es\n"
                    "precision highp float;\n";
}

}  // namespace svgfx
