// Json: a small, strict reader of JSON text (RFC 8259) into a tree of
// values, for the benchmark's JSON results. It takes what the benchmark
// writes and any other well-formed document: every escape (\uXXXX with
// surrogate pairs made UTF-8), numbers in the standard grammar, nesting up
// to JSON_MAX_DEPTH. Anything else (bad UTF-8, control characters in
// strings, duplicate keys, numbers out of range, text after the value) is
// refused with a message naming the line and column; nothing is thrown.
//
// Lifecycle: Json_Parse fills a caller-owned JsonValue (replacing what it
// held); the lookups read it while it lives.
//
//   Json_Parse        the document in text into a value; 0 and a message on error
//   Json_TypeName     "null", "number", ... for messages
//   Json_Member       the value of a key of an object, or null
//   Json_Path         the value at a dotted path of keys ("resolution.width"), or null
//   Json_GetNumber    the number at a path; 0 when absent or not a number
//   Json_GetText      the string at a path, or null
//   Json_GetBool      the true/false at a path; 0 when absent or not a boolean
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Arrays and objects nested deeper than this are refused.
#define JSON_MAX_DEPTH 64

enum JsonType { _JT_NULL, _JT_FALSE, _JT_TRUE, _JT_NUMBER, _JT_STRING, _JT_ARRAY, _JT_OBJECT, _JT_COUNT };

struct JsonValue {
  JsonType type = _JT_NULL;
  double number = 0.0;
  std::string text;                // a string's characters, UTF-8
  std::vector<std::string> keys;   // an object's keys, in document order
  std::vector<JsonValue> items;    // an array's items, or an object's values beside its keys
};

int Json_Parse(const char* text, size_t length, JsonValue* out, char* error, size_t errorSize);
const char* Json_TypeName(JsonType type);
const JsonValue* Json_Member(const JsonValue* object, const char* key);
const JsonValue* Json_Path(const JsonValue* root, const char* path);
int Json_GetNumber(const JsonValue* root, const char* path, double* out);
const char* Json_GetText(const JsonValue* root, const char* path);
int Json_GetBool(const JsonValue* root, const char* path, int* out);
