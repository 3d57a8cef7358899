// A recording stand-in for the application's six callbacks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

struct FakeApp {
  std::vector<std::string> calls;
  std::string commandLine;
  // Preferences the fake SetupApplication passes to D3DFESetPreferences.
  std::vector<std::pair<const char*, UINT_PTR>> preferences;
  BOOL initViewResult = 1;
  BOOL renderResult = 1;
  DWORD width = 0, height = 0;
  int frames = 0;
};

extern FakeApp g_fakeApp;
