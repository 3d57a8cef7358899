// A small world for the event script: the clock at the scene's rates, the
// particle defaults, a few materials, and a readable list of what a script
// registered (layer scrolls, particle parameters, and the events as the
// clock fires them over one pass).
#pragma once

#include <string>
#include <vector>

// Releases what the last script registered and builds materials of these
// names (index order), with no textures.
void World_Reset(const std::vector<std::string>& materials);
void World_Release(void);
// Forgets the events and particle settings only; the materials stay.
void World_ResetEvents(void);

struct ScriptRun {
  int result;
  std::string out;  // standard output of the interpreter
};
// Runs the interpreter over text.
ScriptRun World_Interpret(const std::string& text);

// One line per registration: "scroll <index>:<name> <slot> <u> <v>",
// "particle <type> <field> <value>" for values that differ from the
// defaults, then "<frame> fade|named|loop ..." in the order the clock
// fires them during one pass (stopping at the first loop jump).
std::string World_Registrations(void);
// Plays one pass of the clock over what the script registered, without
// noting anything (for the mutation run).
void World_PlayPass(void);

// The built-in script's text and the scene's material names, both from
// the program's embedded resources.
std::string World_BuiltInScript(void);
std::vector<std::string> World_SceneMaterialNames(void);
