// A fresh folder of the test's own under GoogleTest's temporary folder (TEST_TMPDIR when the
// runner sets one; POSIX), removed with everything in it when the object goes. Made in a
// fixture's member initializer or a test's body; a folder that cannot be made throws, which
// fails the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace testsupport {

class TempFolder
{
public:
    // The folder is named `prefix` and six random characters ("harlune-stream-Ab12Cd").
    explicit TempFolder(const std::string &prefix)
    {
        std::string pattern = ::testing::TempDir() + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + pattern);
        path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    std::filesystem::path path;
};

} // namespace testsupport
