// The file name sent with an upload, under Windows and POSIX path rules.
#include <gtest/gtest.h>

#include <string>

#include "threats/file_name.h"

namespace halvoren::threats {
namespace {

// A path and the name expected from it; "unknown" marks that no usable name exists.
struct NameCase {
    const char* path;
    const char* name;
};

TEST(WindowsFileName, LastOrdinaryComponentOrUnknown) {
    const NameCase cases[] = {
        {"C:/Users/me/report.pdf", "report.pdf"},
        {"C:\\Users\\me\\report.pdf", "report.pdf"},
        {"C:/data/./sample.bin", "sample.bin"},
        {"C:\\data\\.\\sample.bin", "sample.bin"},
        {"C:/data/sample.bin/.", "sample.bin"},
        {"C:\\data\\sample.bin\\.", "sample.bin"},
        {"C:/data/sample.bin/", "sample.bin"},
        {"C:\\data\\\\sample.bin\\\\", "sample.bin"},
        {"C:/data\\mixed/sample.bin", "sample.bin"},
        {"report.pdf", "report.pdf"},
        {"C:report.pdf", "report.pdf"},
        {"a/../b.txt", "b.txt"},
        {"C:/data/..", "unknown"},
        {"C:\\data\\..\\", "unknown"},
        {"C:/data/../.", "unknown"},
        {"..", "unknown"},
        {"", "unknown"},
        {".", "unknown"},
        {"C:", "unknown"},
        {"c:", "unknown"},
        {"C:/", "unknown"},
        {"C:\\", "unknown"},
        {"/", "unknown"},
        {"\\", "unknown"},
        {"\\\\server\\share", "unknown"},
        {"\\\\server\\share\\", "unknown"},
        {"//server/share", "unknown"},
        {"\\\\server", "unknown"},
        {"\\\\server\\share\\dir\\file.txt", "file.txt"},
        {"//./NUL", "unknown"},
        {"\\\\.\\NUL", "unknown"},
        {"\\\\.\\C:\\x.bin", "x.bin"},
        {"\\\\?\\C:\\x", "x"},
        {"\\\\?\\C:", "unknown"},
        {"\\\\?\\C:\\", "unknown"},
        {"\\\\?\\UNC\\server\\share", "unknown"},
        {"\\\\?\\UNC\\server\\share\\f.txt", "f.txt"},
        {"\\\\?\\Volume{1}\\f.txt", "f.txt"},
        {"1:/x", "x"},
        {"report .pdf ", "report .pdf "},
        {"d/\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt"},
        {"d/\xff.txt", "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_file_name(c.path), c.name) << c.path;
    }
}

// Under POSIX rules only "/" separates, so a backslash path comes back whole and "C:" is an
// ordinary name. A final ".", a final "..", an empty path, a root-only path and invalid UTF-8 give
// "unknown".
TEST(PosixFileName, LastOrdinaryComponentOrUnknown) {
    const NameCase cases[] = {
        {"/home/me/report.pdf", "report.pdf"},
        {"/data/./sample.bin", "sample.bin"},
        {"/data/sample.bin/.", "sample.bin"},
        {"/data//sample.bin//", "sample.bin"},
        {"report.pdf", "report.pdf"},
        {"a/../b.txt", "b.txt"},
        {"/data/..", "unknown"},
        {"/data/../", "unknown"},
        {"..", "unknown"},
        {"", "unknown"},
        {".", "unknown"},
        {"/", "unknown"},
        {"//", "unknown"},
        // Only "/" separates: backslashes and drive letters are ordinary text here.
        {"C:\\data\\sample.bin", "C:\\data\\sample.bin"},
        {"C:/Users/me/report.pdf", "report.pdf"},
        {"C:", "C:"},
        {"/dev/null", "null"},
        {"d/\xff.txt", "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(posix_file_name(c.path), c.name) << c.path;
    }
}

// upload_file_name applies the Windows rules when built for Windows and the POSIX rules otherwise,
// so the same backslash path yields different names.
TEST(UploadFileName, FollowsTheRunningSystem) {
#ifdef _WIN32
    EXPECT_EQ(upload_file_name("C:\\data\\sample.bin"), "sample.bin");
#else
    EXPECT_EQ(upload_file_name("C:\\data\\sample.bin"), "C:\\data\\sample.bin");
    EXPECT_EQ(upload_file_name("/tmp/a/sample.bin"), "sample.bin");
#endif
}

}  // namespace
}  // namespace halvoren::threats
