// A fresh folder under /tmp that a test works in, and leaves and removes at
// its end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

struct ScratchDir {
  std::string dir, home;

  // prefix: the folder's name before its random part, e.g. "/tmp/sv_bench_".
  void Enter(const std::string& prefix) {
    std::string pattern = prefix + "XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
    dir = pattern;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    home = cwd;
    ASSERT_EQ(0, chdir(dir.c_str()));
  }

  void Leave() {
    if (dir.empty()) return;
    EXPECT_EQ(0, chdir(home.c_str()));
    EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
    dir.clear();
  }
};
