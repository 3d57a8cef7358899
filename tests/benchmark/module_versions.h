// The results file's module lines, as the benchmark must report them, in
// their order. Typed out rather than taken from the reporters, so that a
// reporter that drifts is caught.
#pragma once

namespace benchtest {

const char* const kModuleVersionLines[] = {
    "Anim Module Version, 26, 16/10/01 17:42",       "Benchmark Module Version, 26, 16/03/01 19:30",
    "Camera Module Version, 34, 16/03/01 18:03",     "Cull Module Version, 4, 16/03/01 18:20",
    "Corvane Module Version, 19, 20/11/01 14:37",    "Demo_maths Module Version, 2, 16/03/01 18:20",
    "Droplets Module Version, 15, 16/03/01 18:20",   "Geometry Module Version, 73, 25/10/01 11:48",
    "Lightning Module Version, 17, 16/03/01 19:25",  "Lights Module Version, 29, 16/03/01 18:44",
    "Materials Module Version, 65, 25/10/01 11:48",  "Misc Module Version, 42, 16/10/01 17:47",
    "ParseIniFile Module Version, 16, 16/10/01 18:07", "Parser Module Version, 16, 16/03/01 18:44",
    "Particles Module Version, 61, 16/03/01 18:44",  "Pool Module Version, 49, 25/10/01 11:49",
    "ProcText Module Version, 10, 25/10/01 11:49",   "Profile Module Version, 6, 16/03/01 18:57",
    "Render Module Version, 64, 19/03/01 11:59",     "ScreenFade Module Version, 6, 16/10/01 18:08",
    "Shadow Module Version, 35, 25/10/01 11:50",     "Sandvale Module Version, 119, 23/10/01 15:43",
    "Textures Module Version, 35, 16/10/01 18:13",   "Timer Module Version, 21, 3/08/01 15:19",
    "VertexBuffer Module Version, 6, 3/08/01 15:18",
};
const int kModuleVersionLineCount = (int)(sizeof(kModuleVersionLines) / sizeof(kModuleVersionLines[0]));

}  // namespace benchtest
