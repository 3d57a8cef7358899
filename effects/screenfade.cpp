// Screen fade entry point. The overlay is drawn by this module once the
// effect is built; until then a start is only recorded.
#include "effects/screenfade.h"

// ================================================================ state

static struct {
  int startCount = 0;
  ScreenFadeStartCall last = {0, 0.0f, 0.0f, 0, -1};
} Fade;

// ================================================================ public functions

void ScreenFade_Start(int frames, float from, float to, D3DCOLOR colour, int texture) {
  Fade.startCount++;
  Fade.last.frames = frames;
  Fade.last.from = from;
  Fade.last.to = to;
  Fade.last.colour = colour;
  Fade.last.texture = texture;
}

int ScreenFade_StartCount(void) { return Fade.startCount; }

const ScreenFadeStartCall* ScreenFade_LastStart(void) { return &Fade.last; }

void ScreenFade_ResetRecord(void) {
  Fade.startCount = 0;
  Fade.last = ScreenFadeStartCall{0, 0.0f, 0.0f, 0, -1};
}
