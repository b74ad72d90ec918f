// Runs a fuzz target's LLVMFuzzerTestOneInput over saved inputs, without libFuzzer, so that
// any compiler's build replays the corpora as regression tests:
//   <target>_replay FILE_OR_FOLDER...
// A folder contributes every regular file below it. A crash, a sanitizer report or a failed
// check inside the target ends the run; otherwise it prints how many inputs it ran and exits
// 0, or 1 when the arguments held no input at all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

bool Collect(const fs::path &arg, std::vector<fs::path> &files)
{
    std::error_code ec;
    if (fs::is_regular_file(arg, ec)) {
        files.push_back(arg);
        return true;
    }
    if (!fs::is_directory(arg, ec))
        return false;
    for (fs::recursive_directory_iterator it(arg, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            files.push_back(it->path());
    return !ec;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (!Collect(argv[i], files)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 1;
        }
    }
    // A fixed order, so that a failure repeats the same way on every machine.
    std::sort(files.begin(), files.end());

    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
            return 1;
        }
        std::fprintf(stderr, "Running %s (%zu bytes)\n", file.c_str(), bytes.size());
        // The buffer is copied to one of exactly its size, so that a read past its end is a
        // sanitizer report here as it is under libFuzzer.
        // An empty input still gets a valid pointer, as libFuzzer gives it.
        std::vector<uint8_t> exact(bytes.begin(), bytes.end());
        static const uint8_t none = 0;
        LLVMFuzzerTestOneInput(exact.empty() ? &none : exact.data(), exact.size());
    }
    std::printf("Ran %zu inputs\n", files.size());
    return files.empty() ? 1 : 0;
}
