// Message boxes in a headless run: caption and text on standard error, the
// configured answer back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/win32.h"

namespace {

// Both sources of a scripted answer, the environment variable and the programmatic one, outlive a
// test, so the fixture clears them before and after each one. Otherwise a leftover answer would
// decide the boxes of the next test.
class MessageBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("SANDVALE_MSGBOX_ANSWER");
    Platform_SetMessageBoxAnswer(0);
  }
  void TearDown() override {
    unsetenv("SANDVALE_MSGBOX_ANSWER");
    Platform_SetMessageBoxAnswer(0);
  }
};

struct AnswerCase {
  const char* env;  // null: unset
  UINT type;
  int expected;
};

// An answer may be a button name with or without the ID prefix, in either letter case, or a
// position as word or digit. For MB_OKCANCEL, "2" and "second" both give IDCANCEL, while "third"
// is past the last button and falls back to IDOK.
TEST_F(MessageBoxes, AnswersFromTheEnvironment) {
  const AnswerCase cases[] = {
      {nullptr, MB_OK, IDOK},
      {nullptr, MB_OKCANCEL, IDOK},            // default: the first button
      {"CANCEL", MB_OKCANCEL, IDCANCEL},
      {"idcancel", MB_OKCANCEL, IDCANCEL},
      {"IDOK", MB_OKCANCEL, IDOK},
      {"second", MB_OKCANCEL, IDCANCEL},
      {"first", MB_YESNO, IDYES},
      {"2", MB_OKCANCEL, IDCANCEL},
      {"CANCEL", MB_OK, IDOK},                 // no such button: the first
      {"NO", MB_YESNOCANCEL, IDNO},
      {"third", MB_OKCANCEL, IDOK},
      {"bogus", MB_OKCANCEL, IDOK},            // reported and ignored
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    if (c.env)
      setenv("SANDVALE_MSGBOX_ANSWER", c.env, 1);
    else
      unsetenv("SANDVALE_MSGBOX_ANSWER");
    EXPECT_EQ(MessageBoxA(nullptr, "question", "caption", c.type | MB_ICONINFORMATION), c.expected);
  }
}

TEST_F(MessageBoxes, CaptionAndTextGoToStandardError) {
  // The count runs on across boxes, so the test compares with a value taken beforehand.
  int before = Platform_MessageBoxCount();
  testing::internal::CaptureStderr();
  int r = MessageBoxA(nullptr, "Display Size is less than or equal to required Window dimensions 1024 x 768.",
                      "Sandvale Demo 1.0.6", MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST | MB_SETFOREGROUND);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, IDOK);
  EXPECT_NE(err.find("Sandvale Demo 1.0.6"), std::string::npos);
  EXPECT_NE(err.find("required Window dimensions 1024 x 768."), std::string::npos);
  EXPECT_EQ(Platform_MessageBoxCount(), before + 1);
  EXPECT_STREQ(Platform_LastMessageBoxCaption(), "Sandvale Demo 1.0.6");
  EXPECT_EQ(Platform_LastMessageBoxType() & MB_TYPEMASK, MB_OKCANCEL);
}

TEST_F(MessageBoxes, ProgrammaticAnswerWinsOverTheEnvironment) {
  setenv("SANDVALE_MSGBOX_ANSWER", "OK", 1);
  Platform_SetMessageBoxAnswer(IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OKCANCEL), IDCANCEL);
  // The programmatic IDCANCEL is still set, but an MB_OK box has no such button, so its first one
  // is returned.
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK), IDOK);
  // 0 withdraws the programmatic answer, which lets "OK" from the environment decide again.
  Platform_SetMessageBoxAnswer(0);
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OKCANCEL), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OKCANCEL), IDOK);  // null texts are fine
}

}  // namespace
