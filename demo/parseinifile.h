// ParseIniFile: the event script's interpreter and loader. The script
// configures objects that exist already (material layer scrolling, the
// particle types' parameters) and registers timed events on the animation
// clock (fades, named lightning events, camera cuts, a loop); it never
// creates scene objects.
//
// Lifecycle: LoadIniFile once per scene set-up, after the clock and the
// materials exist and the particle types hold their defaults, and before
// the cameras and the lightning bind themselves to the named events.
//
//   LoadIniFile                  reads "sandvale.ini" (or the given file), else the built-in script, and runs it
//   ParseIniFile_Interpret       runs the text set in the tokeniser: 1 at its end, -1 when abandoned
//   ParseIniFile_ModuleVersion   version line of the module
#pragma once

// name: the script's file and resource name; null means "sandvale.ini".
void LoadIniFile(const char* name);
// A few malformed commands end the program (status -1 or 1) after one line
// on standard error naming the script, the word and its place.
int ParseIniFile_Interpret(void);
const char* ParseIniFile_ModuleVersion(void);
