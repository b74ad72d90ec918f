// "Make Cal.txt" as the table maker does it, against writing an already-built table (the
// floor) and against a plain writer that formats and writes one line at a time.
#include "caltable/CalTable.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// A file in a fresh temporary folder, removed with the folder at the end.
class ScratchFile
{
public:
    ScratchFile()
    {
        const char *tmp = std::getenv("TMPDIR");
        fFolder = std::string(tmp && *tmp ? tmp : "/tmp") + "/caltable-bench-XXXXXX";
        if (!mkdtemp(fFolder.data()))
            std::abort();
        fPath = fFolder + "/Cal.txt";
    }
    ~ScratchFile()
    {
        unlink(fPath.c_str());
        rmdir(fFolder.c_str());
    }
    const std::string &Path() const { return fPath; }
    String Name() const { return Utf8ToString(fPath); }

private:
    std::string fFolder;
    std::string fPath;
};

void BM_MakeCalTxt(benchmark::State &state)
{
    ScratchFile file;
    for (auto _ : state)
        WriteCalTableFile(file.Name(), MakeCalTable(0x7FE, 0xF801));
    state.SetBytesProcessed(state.iterations() * kCalFileBytes);
}
BENCHMARK(BM_MakeCalTxt)->Unit(benchmark::kMicrosecond);

void BM_WriteBuiltTable_Floor(benchmark::State &state)
{
    ScratchFile file;
    const RawByteString table = MakeCalTable(0x7FE, 0xF801);
    for (auto _ : state)
        WriteCalTableFile(file.Name(), table);
    state.SetBytesProcessed(state.iterations() * kCalFileBytes);
}
BENCHMARK(BM_WriteBuiltTable_Floor)->Unit(benchmark::kMicrosecond);

void BM_LineByLine(benchmark::State &state)
{
    ScratchFile file;
    const int low = 0x7FE, high = 0xF801;
    for (auto _ : state) {
        FILE *f = std::fopen(file.Path().c_str(), "wb");
        if (!f)
            std::abort();
        for (int i = 0; i < kCalTableEntries; ++i) {
            const double v = i / 65536.0 * (high - low) + low;
            const auto e = static_cast<unsigned>(std::nearbyint(v)) & 0xFFFF;
            char line[16];
            const int n = std::snprintf(line, sizeof line, "$%04X\r\n", e);
            std::fwrite(line, 1, static_cast<size_t>(n), f);
        }
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * kCalFileBytes);
}
BENCHMARK(BM_LineByLine)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
