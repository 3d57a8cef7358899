// Which graphics API draws (desktop OpenGL, OpenGL ES, Vulkan, or the null
// device that draws nothing):
// chosen once, before the first window, from a word of the command line
// or else the SANDVALE_API setting; desktop OpenGL when neither names one.
#pragma once

// The API a word names ("gl", "gles", "vulkan", "null", any case), or with a null
// word the SANDVALE_API setting, unless a word chose already. 1 when the API
// is built into the program; else 0 after a message on standard error that
// names what is built (the caller ends the program).
int Platform_ChooseGraphicsApi(const char* word);
// The API's name as the results give it ("OpenGL", "OpenGL ES", "Vulkan").
const char* Platform_GraphicsApiName();
