/*
 * Checks the steps around an updater run: recognising the unattended argument, filling a fresh run
 * state and building the path of the program to start. Tests that call InitRunState end with
 * FreeTexts, because the call allocates the texts. The path test skips it and sets only the fields
 * it needs, with a null expected path meaning that nothing is to be started.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "model/run_state.h"
#include "run/startup.h"
#include "model/texts.h"
#include "support/script_layer.h"

namespace wym {
namespace {

// The first two characters decide, in either case, so "-Fast" passes while "/F" and "--F" do not.
TEST(Startup, UnattendedArgument) {
  const std::pair<const char*, bool> cases[] = {{"-F", true},   {"-f", true},    {"-Fast", true}, {"-fx y", true},
                                                {"/F", false},  {"F", false},    {"-", false},    {"", false},
                                                {"--F", false}, {nullptr, false}};
  for (auto [arg, expected] : cases) EXPECT_EQ(IsUnattendedArgument(arg), expected) << (arg ? arg : "(null)");
}

TEST(Startup, InitRunState) {
  RunState state;
  InitRunState(state, DefaultPlatform(), "C:\\Tools\\upd.exe");
  EXPECT_EQ(state.Sys, &DefaultPlatform());
  EXPECT_STREQ(state.OwnFolder, "C:\\Tools\\");
  EXPECT_STREQ(state.ContainerPath, "C:\\Tools\\upd.exe");
  EXPECT_STREQ(state.Title, "wym Self Extract Updater");
  EXPECT_EQ(state.SystemCodePage, DefaultPlatform().AnsiCodePage());
  EXPECT_EQ(state.CodePage, 0);
  for (int i = 0; i < kTextCount; ++i) {
    ASSERT_NE(state.Texts[i], nullptr);
    EXPECT_STREQ(state.Texts[i], "");
  }
  FreeTexts(state);
}

// The program's own name may end in a double-byte character whose second
// byte is 0x5C; its folder is still the one above it.
TEST(Startup, OwnFolderOfADoubleByteName) {
  test::ScriptLayer sys;
  sys.SetCodePage(932);
  RunState state;
  // 0x83 is a lead byte in code page 932, so the 0x5C after it is half a character. A search by
  // bytes would stop there and give a folder two bytes too long.
  InitRunState(state, sys, "C:\\Tools\\\x83\x5c.exe");
  EXPECT_STREQ(state.OwnFolder, "C:\\Tools\\");
  FreeTexts(state);
}

TEST(Startup, ProgramToRunPath) {
  struct Case {
    int32_t Result;
    const char* Folder;
    const char* Program;
    const char* Expected;  // null: nothing to start
  };
  // 3 + 250 + 1 = 254 characters; the 11 of program.exe make 265, over the limit of 260. The
  // string must outlive cases, which keeps a pointer into it.
  const std::string longFolder = "C:\\" + std::string(250, 'f') + "\\";
  const Case cases[] = {
      {0, "C:\\App", "bin\\app.exe", "C:\\App\\bin\\app.exe"},
      {0, "C:\\App\\", "app.exe", "C:\\App\\app.exe"},  // no second backslash
      {0, "C:\\App\\", "", nullptr},
      {1, "C:\\App\\", "app.exe", nullptr},
      {0x1000D, "C:\\App\\", "app.exe", nullptr},
      {0, longFolder.c_str(), "program.exe", nullptr},  // would not fit 260 bytes
  };
  for (const Case& c : cases) {
    RunState state;
    state.Sys = &DefaultPlatform();
    state.Result = c.Result;
    CopyText(state.TargetFolder, c.Folder);
    CopyText(state.ProgramToRun, c.Program);
    char out[kTextSize];
    EXPECT_EQ(ProgramToRunPath(state, out), c.Expected != nullptr) << c.Folder << c.Program;
    if (c.Expected) {
      EXPECT_STREQ(out, c.Expected);
    }
  }
}

}  // namespace
}  // namespace wym
