/*
 * Tests the program search and child process helpers. absolute_path_folders splits a PATH string
 * and keeps only its absolute entries. find_program looks through the given folders in order for
 * an executable regular file. run_process runs a program with an argument vector and returns its
 * exit code with both output streams, or the system's error text when it cannot start. Tests that
 * change the working folder, the environment or signal state restore them before asserting, so a
 * failure does not carry over into later tests.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/os/environment.h"
#include "platform/os/process.h"
#include "platform/os/program_search.h"
#include "support/temp_folder.h"

namespace halvoren::platform::os {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;
using test_support::write_script;
using test_support::write_text;

TEST(ProgramSearch, OnlyAbsolutePathEntriesCount) {
    using V = std::vector<std::string>;
    EXPECT_EQ(absolute_path_folders(""), V{});
    EXPECT_EQ(absolute_path_folders("/usr/bin"), V{"/usr/bin"});
    // Empty entries and the relative entries ".", "bin" and "~/x" are dropped; a trailing slash is
    // kept as given.
    EXPECT_EQ(absolute_path_folders("/a::.:bin:/b c/:~/x:"), (V{"/a", "/b c/"}));
}

TEST(ProgramSearch, FirstFolderHoldingAnExecutableFileWins) {
    TempFolder temp;
    write_script(temp / "first/not-executable/tool", "", false);
    fs::create_directories(temp / "second/folder-named-tool/tool");
    write_script(temp / "third/tool", "");
    write_script(temp / "fourth/tool", "");
    // The order matters: a missing folder, a file without execute permission and a folder named
    // tool are all passed over, so third is found before fourth.
    const std::vector<std::string> folders = {temp / "missing", temp / "first/not-executable",
                                              temp / "second/folder-named-tool", temp / "third",
                                              temp / "fourth"};
    EXPECT_EQ(find_program("tool", folders), temp / "third/tool");
    EXPECT_EQ(find_program("other", folders), std::nullopt);
}

TEST(ProgramSearch, NeverTheWorkingFolder) {
    TempFolder temp;
    write_script(temp / "tool", "");
    const auto before = fs::current_path();
    fs::current_path(temp.path());
    // The tool lies in the working folder, yet empty, "." and other relative entries are never
    // resolved against it.
    const auto found = find_program("tool", {"", ".", "./", "sub/.."});
    const auto via_path = find_program("tool", absolute_path_folders(":.:"));
    // Restored before the checks, so a failing expectation cannot leave the process inside the
    // temporary folder.
    fs::current_path(before);
    EXPECT_EQ(found, std::nullopt);
    EXPECT_EQ(via_path, std::nullopt);
}

TEST(RunProcess, PassesArgumentsAsTheyAreAndCollectsBothStreams) {
    TempFolder temp;
    const std::string script = temp / "child";
    write_script(script,
                 "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                 "printf 'err line\\n' >&2\n"
                 "exit 3\n");
    // No shell is involved: blanks, ';', '$(x)', '*', an empty string and quotes all reach the
    // child unchanged, one bracketed line each.
    auto out = run_process(script,
                           {"/installtunnelservice", "/a path/with blanks;$(x) *", "", "'quoted'"});
    ASSERT_TRUE(out) << out.error();
    // A nonzero exit code means success() is false.
    EXPECT_EQ(out->exit_code, 3);
    EXPECT_FALSE(out->success());
    EXPECT_EQ(out->standard_output,
              "[/installtunnelservice]\n[/a path/with blanks;$(x) *]\n[]\n['quoted']\n");
    EXPECT_EQ(out->standard_error, "err line\n");
}

TEST(RunProcess, ChildGetsNullInputOurEnvironmentAndWorkingFolder) {
    TempFolder temp;
    const std::string script = temp / "child";
    write_script(script,
                 "printf 'in=%s\\n' \"$(cat)\"\n"
                 "printf 'var=%s\\n' \"$HALVOREN_PROCESS_TEST\"\n"
                 "printf 'pwd=%s\\n' \"$(pwd -P)\"\n");
    ::setenv("HALVOREN_PROCESS_TEST", "from parent", 1);
    const auto before = fs::current_path();
    fs::current_path(temp.path());
    // The child inherits the working folder and environment, and cat gets null input, so it ends
    // at once with nothing to read.
    auto out = run_process(script, {});
    fs::current_path(before);
    ::unsetenv("HALVOREN_PROCESS_TEST");
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->success());
    const std::string expected_start =
        "in=\nvar=from parent\npwd=" + fs::canonical(temp.path()).string() + "\n";
    EXPECT_EQ(out->standard_output.substr(0, expected_start.size()), expected_start);
}

TEST(RunProcess, ChildStartsWithDefaultSignals) {
    // As a server thread of ours may: ignore SIGPIPE and block a signal.
    const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigset_t old_mask;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
    // grep reads /proc/self/status of its own process, so the masks it prints are the child's: hex
    // masks in which bit n-1 stands for signal n.
    auto out = run_process("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"});
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::signal(SIGPIPE, old_pipe);
    ASSERT_TRUE(out) << out.error();
    unsigned long long blk = ~0ull;
    unsigned long long ign = ~0ull;
    ASSERT_EQ(std::sscanf(out->standard_output.c_str(), "SigBlk: %llx SigIgn: %llx", &blk, &ign), 2)
        << out->standard_output;
    // No signal may stay blocked in the child, and SIGPIPE must not stay ignored, whatever the
    // parent had set.
    EXPECT_EQ(blk, 0u);
    EXPECT_EQ(ign & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(RunProcess, MegabytesOnBothPipesDoNotHang) {
    TempFolder temp;
    const std::string script = temp / "child";
    // Either stream alone overfills a pipe; a reader that waits on one stream while the
    // child blocks on the other would never return.
    write_script(script,
                 "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
                 "head -c 3000000 /dev/zero | tr '\\0' o\n"
                 "head -c 3000000 /dev/zero | tr '\\0' e >&2\n");
    auto out = run_process(script, {});
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->success());
    EXPECT_EQ(out->standard_output, std::string(3000000, 'o'));
    // The two stderr writes of 3,000,000 bytes each add up to 6,000,000.
    EXPECT_EQ(out->standard_error, std::string(6000000, 'e'));
}

TEST(RunProcess, SignalsAndStartFailures) {
    TempFolder temp;
    const std::string killed = temp / "killed";
    write_script(killed, "kill -9 $$\n");
    auto out = run_process(killed, {});
    ASSERT_TRUE(out) << out.error();
    // Death by a signal leaves no exit code, and success() is false.
    EXPECT_EQ(out->exit_code, std::nullopt);
    EXPECT_FALSE(out->success());

    auto missing = run_process(temp / "missing", {});
    ASSERT_FALSE(missing);
    // Start failures come back as the system message followed by the errno number in parentheses.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    write_text(temp / "no-interpreter", "not a script", fs::perms::owner_all);
    auto unrunnable = run_process(temp / "no-interpreter", {});
    ASSERT_FALSE(unrunnable);
    // An executable file that is neither a binary nor a script with an interpreter fails with
    // ENOEXEC, and that error is returned as it is.
    EXPECT_EQ(unrunnable.error(), "Exec format error (os error 8)");
}

TEST(Environment, OwnFolderAndVariables) {
    const auto folder = executable_folder();
    ASSERT_TRUE(folder);
    // The folder must hold this test binary itself.
    EXPECT_TRUE(fs::exists(fs::path(*folder) / "halvoren_platform_os_tests")) << *folder;
    ::setenv("HALVOREN_ENV_TEST", "", 1);
    // A variable set to the empty string reads as "", which is distinct from nullopt for an unset
    // one.
    EXPECT_EQ(process_getenv("HALVOREN_ENV_TEST"), "");
    ::unsetenv("HALVOREN_ENV_TEST");
    EXPECT_EQ(process_getenv("HALVOREN_ENV_TEST"), std::nullopt);
}

}  // namespace
}  // namespace halvoren::platform::os
