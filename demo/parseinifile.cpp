// Event script interpreter and loader.
#include "demo/parseinifile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo/parser.h"
#include "effects/particle_params.h"
#include "platform/win32.h"
#include "scene/anim.h"
#include "scene/materials.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 16 $";
static const char kDate[] = "$Date: 16/10/01 18:07 $";
static const char kDefaultName[] = "sandvale.ini";
// Custom resource type under which LoadText looks up the built-in script; the resource itself has
// the same name as the file.
static const char kResourceType[] = "INIFILE";
// Result of a command that abandons the script.
static const int kFail = -1;
// Exit statuses of the malformed commands that end the program.
static const int kExitBadCount = -1;
static const int kExitNoName = 1;
// Fade events always fade to black with no texture.
static const int kFadeColour = 0;
static const int kFadeTexture = -1;

// ================================================================ state

static struct {
  char scriptName[300] = "sandvale.ini";  // for messages: the file, or the built-in script
  char commandWord[PARSER_WORD_SIZE + 1];  // the word a message points at
  int commandLine = 0;
  int commandColumn = 0;
  char version[64] = "";
} Ini;

// ================================================================ helpers

// Remembers the word just consumed as the one a message names.
static void MarkWord(void) {
  // The word is copied because the tokeniser reuses its buffer, and reading a command's arguments
  // moves its position on. Call this straight after the Parser_NextToken whose word a later
  // message should name.
  snprintf(Ini.commandWord, sizeof Ini.commandWord, "%s", Parser_Word());
  Parser_WordLocation(&Ini.commandLine, &Ini.commandColumn);
}

static void Report(const char* what) {
  // A quoted string still carries its own quote marks in commandWord, so none are added around it;
  // a plain word such as Animate gets a pair.
  const char* quote = Ini.commandWord[0] == '"' ? "" : "\"";
  fprintf(stderr, "ERROR: %s line %d column %d, word %s%s%s: %s\n", Ini.scriptName, Ini.commandLine,
          Ini.commandColumn, quote, Ini.commandWord, quote, what);
}

// Gives the caller its result in one step, as in return Fail(...). The negative value travels up
// through the command functions until ParseIniFile_Interpret stops the script; settings and events
// made before that stay in force.
static int Fail(const char* what) {
  Report(what);
  return kFail;
}

// The program ends as it always did for these commands, but says why first.
static void Exit(int status, const char* what) {
  Report(what);
  fflush(stdout);
  exit(status);
}

// Truncation toward zero that stays defined for any float.
static int ToInt(float v) {
  if (!(v == v)) return 0;
  // As a float, 2147483647 rounds up to 2147483648, so this test catches the first value too large
  // for an int. The next float below, 2147483520, still reaches the cast.
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

// Clears the number list and consumes every word that looks like a number;
// returns how many values were read.
static int ReadNumbers(void) {
  // Clearing first makes the count belong to this command alone. Parser_PeekToken reports
  // _ST_FLOAT for unquoted words that match no keyword, but Parser_NextToken stores only those
  // starting with a digit or a minus: "5 abc 7" consumes three words and returns 2. The count goes
  // on past the four stored values, so callers can detect surplus arguments.
  Parser_ClearNumbers();
  while (Parser_PeekToken() == _ST_FLOAT) Parser_NextToken();
  return Parser_NumberCount();
}

// Consumes a quoted string into name; 0 (nothing consumed) when the next
// word is not one.
static int ReadString(char* name, size_t size) {
  if (Parser_PeekToken() != _ST_STRING) return 0;
  // Peeking does not fill Parser_String for a quoted word; consuming it does, so this call must
  // come before the copy. Words end at white space, hence a name cannot contain a blank.
  Parser_NextToken();
  snprintf(name, size, "%s", Parser_String());
  return 1;
}

// ---------------------------------------------------------------- Set Material

static int AnimateLine(int material) {
  if (Parser_PeekToken() != _ST_VALIDTEXTURETYPE) return Fail("Animate needs a texture slot");
  // The peek gives only the class, while the consumed token is the exact keyword position.
  // Subtracting the first slot's position makes a zero-based index: _TT_AMBIENT gives 0,
  // _TT_DIFFUSE 1, _TT_REFRACTION 10. This depends on the slot keywords staying contiguous in
  // ScriptToken.
  int slot = Parser_NextToken() - _ST_TT_AMBIENT;
  MarkWord();
  if (ReadNumbers() != 2) return Fail("Animate needs two numbers, the U and V rates");
  float rates[2] = {Parser_Number(0), Parser_Number(1)};
  Materials_SetLayerScroll(material, slot, rates);
  return 1;
}

static int SetMaterial(void) {
  char name[PARSER_WORD_SIZE + 1];
  if (!ReadString(name, sizeof name)) return Fail("Material needs a quoted name");
  // Marked after the name is read, so that "no material of that name" points at the name and not
  // at the word Material.
  MarkWord();
  int material = Materials_FindByName(name);
  if (material < 0) return Fail("no material of that name");
  // New, Set, Frame and the end of text have peek codes other than _ST_VALID, so the loop stops in
  // front of the next command and leaves it for ParseIniFile_Interpret. Several Animate entries
  // may follow one material name.
  while (Parser_PeekToken() == _ST_VALID) {
    if (Parser_NextToken() != _ST_ANIMATE) continue;
    MarkWord();
    if (AnimateLine(material) < 0) return kFail;
  }
  return 1;
}

// ---------------------------------------------------------------- Set Particle

static int SetParticleValue(int type, int parameter) {
  // Forces takes an x, y, z style triple of arguments, the other parameters a single one;
  // ReadNumbers must match exactly, so "MinSpeed 2 3" abandons the script.
  int needed = parameter == _ST_FORCES ? 3 : 1;
  if (Parser_PeekToken() != _ST_FLOAT) return Fail("a particle parameter needs a number");
  if (ReadNumbers() != needed)
    return Fail(needed == 3 ? "Forces needs three numbers" : "a particle parameter needs one number");
  float v = Parser_Number(0);
  switch (parameter) {
    case _ST_FORCES: Particles_SetForces(type, v, Parser_Number(1), Parser_Number(2)); break;
    case _ST_LOCALMAXPARTICLES: Particles_SetLocalMaxParticles(type, ToInt(v)); break;
    case _ST_MINSPEED: Particles_SetMinSpeed(type, v); break;
    case _ST_MAXSPEED: Particles_SetMaxSpeed(type, v); break;
    case _ST_UPARTICLESCREATED: Particles_SetParticlesCreated(type, ToInt(v)); break;
    case _ST_MINLIFETIME: Particles_SetMinLifeTime(type, v); break;
    case _ST_MAXLIFETIME: Particles_SetMaxLifeTime(type, v); break;
  }
  return 1;
}

static int SetParticle(void) {
  if (Parser_PeekToken() != _ST_VALIDPARTICLETYPE) return Fail("Particle needs a particle type");
  // Zero-based particle type: PS_SMOKE gives 0, PS_FIRE 3.
  int type = Parser_NextToken() - _ST_PS_SMOKE;
  while (Parser_PeekToken() == _ST_VALID) {
    int word = Parser_NextToken();
    // The range test needs the parameter tokens to stay contiguous from _ST_FORCES to
    // _ST_MAXLIFETIME; a parameter added outside that range would be skipped here. Skipping drops
    // only the keyword, and a number after it ends the loop.
    if (word < _ST_FORCES || word > _ST_MAXLIFETIME) continue;
    MarkWord();
    if (SetParticleValue(type, word) < 0) return kFail;
  }
  return 1;
}

static int SetCommand(void) {
  // Nothing is consumed here, so if the next word is itself New, Set or Frame, the interpreter
  // still sees it as a command.
  if (Parser_PeekToken() != _ST_VALID) return 1;
  int object = Parser_NextToken();
  MarkWord();
  if (object == _ST_MATERIAL) return SetMaterial();
  if (object == _ST_PARTICLE) return SetParticle();
  return 1;
}

// ---------------------------------------------------------------- Frame ... Trigger

static int TriggerFade(int frame) {
  if (Parser_PeekToken() != _ST_FLOAT) return Fail("Fade needs numbers");
  int count = ReadNumbers();
  // A lone number is accepted but registers no event. Other counts than three end the program,
  // including 0, which arises when the word after Fade is not a number, as in "Fade abc".
  if (count == 1) return 1;
  if (count != 3) Exit(kExitBadCount, "Fade needs three numbers: frames, from, to");
  Anim_AddFadeEvent(frame, ToInt(Parser_Number(0)), Parser_Number(1), Parser_Number(2), kFadeColour,
                    kFadeTexture);
  return 1;
}

static int TriggerLightning(int frame) {
  char name[PARSER_WORD_SIZE + 1];
  if (!ReadString(name, sizeof name)) return Fail("Lightning needs a quoted name");
  int count = ReadNumbers();
  // A name without numbers is accepted and registers nothing. The full form uses all four slots of
  // the number list, so a fifth argument would need a larger PARSER_NUMBER_SLOTS.
  if (count == 0) return 1;
  if (count != 4) Exit(kExitBadCount, "Lightning needs four numbers: frames, width, wander, points");
  Anim_AddNamedEvent(frame, name, ToInt(Parser_Number(0)), Parser_Number(1), Parser_Number(2),
                     ToInt(Parser_Number(3)));
  return 1;
}

static int TriggerCamera(int frame) {
  char name[PARSER_WORD_SIZE + 1];
  if (!ReadString(name, sizeof name)) return Fail("Camera needs a quoted name");
  Anim_AddCameraEvent(frame, name);
  return 1;
}

static int TriggerLoop(int frame) {
  if (Parser_PeekToken() != _ST_FLOAT) return Fail("Loop needs a target frame");
  // The count is not checked: further numbers are ignored, and if no value was stored
  // Parser_Number(0) returns 0, making frame 0 the target.
  ReadNumbers();
  Anim_AddLoopEvent(frame, ToInt(Parser_Number(0)));
  return 1;
}

static int FrameCommand(void) {
  if (Parser_PeekToken() != _ST_FLOAT) return Fail("Frame needs a frame number");
  ReadNumbers();
  int frame = ToInt(Parser_Number(0));
  // The short circuit consumes the next word only when it is a plain keyword. If that keyword is
  // not Trigger, it is dropped and the Frame command has no effect.
  if (Parser_PeekToken() != _ST_VALID || Parser_NextToken() != _ST_TRIGGER) return 1;
  MarkWord();
  int peek = Parser_PeekToken();
  // A quoted string passes this test but matches no case below, so it is consumed and ignored; a
  // number, a missing word or a new command abandons the script.
  if (peek != _ST_VALID && peek != _ST_STRING) return Fail("Trigger needs an event kind");
  int kind = Parser_NextToken();
  MarkWord();
  switch (kind) {
    case _ST_FADE: return TriggerFade(frame);
    case _ST_LIGHTNING: return TriggerLightning(frame);
    case _ST_CAMERA: return TriggerCamera(frame);
    case _ST_LOOP: return TriggerLoop(frame);
  }
  return 1;
}

// ---------------------------------------------------------------- New

static int NewPool(void) {
  char name[PARSER_WORD_SIZE + 1];
  if (!ReadString(name, sizeof name)) return Fail("Pool needs a quoted name");
  printf("Pool name: %s\n", name);
  while (Parser_PeekToken() == _ST_VALID) {
    int word = Parser_NextToken();
    if (word != _ST_REFLECTION && word != _ST_REFRACTION) continue;
    MarkWord();
    if (!ReadString(name, sizeof name)) {
      if (word == _ST_REFLECTION) return Fail("Reflection needs a quoted map name");
      Exit(kExitNoName, "Refraction needs a quoted map name");
    }
    printf(word == _ST_REFLECTION ? "Pool Reflection Map: %s\n" : "Pool Refraction Map: %s\n", name);
  }
  return 1;
}

static int NewCamera(void) {
  char name[PARSER_WORD_SIZE + 1];
  // The name is required but not used afterwards. The loop that follows passes over plain keywords
  // up to the first word of another class.
  if (!ReadString(name, sizeof name)) Exit(kExitNoName, "Camera needs a quoted name");
  while (Parser_PeekToken() == _ST_VALID) Parser_NextToken();
  return 1;
}

static int NewCommand(void) {
  if (Parser_PeekToken() != _ST_VALID) return 1;
  int object = Parser_NextToken();
  MarkWord();
  if (object == _ST_POOL) return NewPool();
  if (object == _ST_CAMERA) return NewCamera();
  return 1;  // "New Trigger" and other objects: no effect, nothing more read
}

// ---------------------------------------------------------------- loading

// Only a regular file replaces the built-in script; anything else of that
// name (a folder, a FIFO, a device) is passed over without waiting on it.
static FILE* OpenScriptFile(const char* name) { return Platform_fopen(name, "rb"); }

// A script file larger than any script needs is refused, so that reading
// one never holds up the view's creation.
static int SmallEnough(FILE* f, const char* name) {
  struct stat st;
  // A file of exactly PARSER_MAX_SCRIPT_BYTES, 1048576 bytes, is still accepted, as is one whose
  // size cannot be determined.
  if (fstat(fileno(f), &st) != 0 || st.st_size <= PARSER_MAX_SCRIPT_BYTES) return 1;
  fprintf(stderr, "ERROR: %s not read: %lld bytes, more than the %d a script may have; the built-in script is used\n",
          name, (long long)st.st_size, PARSER_MAX_SCRIPT_BYTES);
  return 0;
}

// 1 when the text is set from the file or the resource.
static int LoadText(const char* name) {
  FILE* f = OpenScriptFile(name);
  if (f && SmallEnough(f, name)) {
    // The tokeniser reads the text into memory of its own, so the file can be closed before
    // interpretation starts.
    Parser_ReadFile(f);
    fclose(f);
    return 1;
  }
  // Reached with an open file only when SmallEnough refused it; the built-in script is then tried
  // just as for a missing file.
  if (f) fclose(f);
  HRSRC resource = FindResource(nullptr, name, kResourceType);
  if (!resource) {
    printf("ERROR: Could not find ini file or resource \"%s\".\n", name);
    return 0;
  }
  HGLOBAL data = LoadResource(nullptr, resource);
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) {
    printf("ERROR: Could not load ini resource \"%s\".\n", name);
    return 0;
  }
  // The tokeniser keeps this pointer without copying or freeing it; resource memory stays valid
  // while its module is loaded. The length is passed because resource data need not end in a null
  // byte.
  Parser_SetText(static_cast<const char*>(bytes), static_cast<int>(SizeofResource(nullptr, resource)));
  snprintf(Ini.scriptName, sizeof Ini.scriptName, "built-in %s", name);
  return 1;
}

// ================================================================ public functions

int ParseIniFile_Interpret(void) {
  // Each pass consumes at least one word, so the loop reaches the end of the text. Words other
  // than Set, New and Frame leave result at 1 and are skipped, including arguments a command left
  // behind. Keywords match by prefix, so "Settings" also starts a Set command.
  for (;;) {
    int word = Parser_NextToken();
    MarkWord();
    int result = 1;
    switch (word) {
      case _ST_EOF: printf("EOF: Ini File Parsed\n"); return 1;
      case _ST_SET: result = SetCommand(); break;
      case _ST_NEW: result = NewCommand(); break;
      case _ST_FRAME: result = FrameCommand(); break;
    }
    if (result < 0) return kFail;
  }
}

void LoadIniFile(const char* name) {
  if (!name) name = kDefaultName;
  snprintf(Ini.scriptName, sizeof Ini.scriptName, "%s", name);
  // Must come before LoadText, since it forgets the current text without freeing it.
  Parser_Reset();
  if (LoadText(name) && ParseIniFile_Interpret() < 0) printf("ERROR: Ini not parsed");
  // Runs on success and failure alike; it frees a file's text and merely forgets the resource's.
  Parser_Release();
  snprintf(Ini.scriptName, sizeof Ini.scriptName, "%s", kDefaultName);
}

const char* ParseIniFile_ModuleVersion(void) {
  D3DTModuleVersion(Ini.version, sizeof(Ini.version), "ParseIniFile Module Version, %s, %s", kRevision,
                    kDate);
  return Ini.version;
}
