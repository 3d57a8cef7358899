// Parser: the event script's tokeniser. Cuts the script text into words
// (runs of bytes other than space, tab, CR and LF) and classifies them
// against the 55-word keyword table; numbers, quoted strings and other
// words get class codes of their own. Consumed numbers collect in a small
// list that the interpreter reads as a command's arguments.
//
// One instance, not re-entrant. Lifecycle: Parser_Reset, then
// Parser_ReadFile or Parser_SetText, any number of Parser_NextToken and
// Parser_PeekToken calls, Parser_Release.
//
//   Parser_Reset          forgets the text, clears positions, buffers and numbers
//   Parser_ReadFile       reads an open file from its position to its end (owned)
//   Parser_SetText        uses text that the caller keeps (not owned)
//   Parser_Release        frees owned text and forgets it
//   Parser_NextToken      consumes one word and returns its ScriptToken
//   Parser_PeekToken      class of the next word, nothing consumed
//   Parser_ClearNumbers   empties the number list
//   Parser_NumberCount    numbers consumed since the list was cleared (may exceed the list)
//   Parser_Number         value i of the number list (0 beyond the stored values)
//   Parser_String         the last quoted string, or the last looked-at type or slot word
//   Parser_Word           the word last consumed, terminated (for messages)
//   Parser_WordLocation   line and column (from 1) where that word starts
//   Parser_ModuleVersion  version line of the module
#pragma once

#include <cstdio>

// ---------------------------------------------------------------- constants

#define PARSER_WORD_SIZE 100   // word, peek and string buffers
#define PARSER_NUMBER_SLOTS 4  // values kept in the number list
// Largest script file read; the built-in one is a few kilobytes.
#define PARSER_MAX_SCRIPT_BYTES (1 << 20)

// ---------------------------------------------------------------- types

// Position in ParserKeywords; five positions double as class codes.
enum ScriptToken {
  _ST_NONE = -1,  // a word that is no keyword, number or string
  _ST_START = 0,
  _ST_NEW,
  _ST_SET,
  _ST_ADJUST,
  _ST_PARTICLE,
  _ST_VALIDPARTICLETYPE,  // class: a particle-type word
  _ST_PS_SMOKE,
  _ST_PS_MIST,
  _ST_PS_EXPLOSION,
  _ST_PS_FIRE,
  _ST_FORCES,
  _ST_LOCALMAXPARTICLES,
  _ST_MINSPEED,
  _ST_MAXSPEED,
  _ST_UPARTICLESCREATED,
  _ST_MINLIFETIME,
  _ST_MAXLIFETIME,
  _ST_XMIN,
  _ST_XMAX,
  _ST_ZMIN,
  _ST_ZMAX,
  _ST_RAIN,
  _ST_RAINPARAMETER,
  _ST_RAINDROPSAREA,
  _ST_VELOCITYRAIN,
  _ST_FORCESRAIN,
  _ST_MATERIAL,
  _ST_VALIDTEXTURETYPE,  // class: a texture-slot word
  _ST_TT_AMBIENT,
  _ST_TT_DIFFUSE,
  _ST_TT_SPECULAR,
  _ST_TT_SHININESS,
  _ST_TT_BUMPENV,
  _ST_TT_LIGHTMAP,
  _ST_TT_OPACITY,
  _ST_TT_DETAIL,
  _ST_TT_BUMP,
  _ST_TT_ENVIRONMENT,
  _ST_TT_REFRACTION,
  _ST_ANIMATE,
  _ST_CAMERA,
  _ST_POOL,
  _ST_TRIGGER,
  _ST_REFLECTION,
  _ST_REFRACTION,
  _ST_FRAME,
  _ST_SELECT,
  _ST_LIGHTNING,
  _ST_LOOP,
  _ST_FADE,
  _ST_INTEGER,
  _ST_FLOAT,   // class: a number
  _ST_STRING,  // class: a quoted string
  _ST_VECTOR,
  _ST_VALID,   // class: any other keyword
  _ST_EOF,     // end of text, one past the table
};

#define PARSER_KEYWORD_COUNT 55
// The keyword of each position, in table order.
extern const char* const ParserKeywords[PARSER_KEYWORD_COUNT];

// ---------------------------------------------------------------- functions

void Parser_Reset(void);
// 1 when read; ends the program (status 1, line on standard error) when the
// file cannot be sized or the memory is missing.
int Parser_ReadFile(FILE* file);
void Parser_SetText(const char* text, int length);
void Parser_Release(void);
int Parser_NextToken(void);
int Parser_PeekToken(void);
void Parser_ClearNumbers(void);
int Parser_NumberCount(void);
float Parser_Number(int i);
const char* Parser_String(void);
const char* Parser_Word(void);
void Parser_WordLocation(int* line, int* column);
const char* Parser_ModuleVersion(void);
