// pellux-sim: looks at and resets the simulated bench, over the same state folder and
// environment as the device library.
//
//   pellux-sim list                    the attached boards
//   pellux-sim measure INDEX CHANNEL   a channel's output in volts, as a voltmeter reads it
//   pellux-sim table INDEX CHANNEL     a channel's stored table, as a table file
//   pellux-sim reset                   every board back to new
//   pellux-sim probe [INDEX CHANNEL]   where the bench meter's probe is, or moves it
//   pellux-sim meter OPTIONS           the bench meter, a SCPI voltmeter on TCP or a terminal
#include "simulator/AnalogModel.h"
#include "simulator/Bench.h"
#include "simulator/MeterServer.h"
#include "simulator/Results.h"
#include "simulator/SystemFiles.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Exit status when the bench, its state folder or standard output cannot serve a command that was
// understood; kHelp promises this value.
constexpr int kExitError = 1;
// Exit status for a command line that is not understood, given only through Usage.
constexpr int kExitUsage = 2;

// Printed after every usage problem on standard error; kHelp is the longer text that --help puts
// on standard output.
const char kUsage[] =
    "usage: pellux-sim list\n"
    "       pellux-sim measure INDEX CHANNEL\n"
    "       pellux-sim table INDEX CHANNEL\n"
    "       pellux-sim reset\n"
    "       pellux-sim probe [INDEX CHANNEL]\n"
    "       pellux-sim meter (--listen HOST:PORT | --pty)\n"
    "                        [--protocol socket|hislip|vxi11|prologix]\n"
    "                        [--gpib-address N] [--noise-uv UV] [--seed N]\n"
    "                        [--time-scale F] [--serial TEXT] [--model TEXT]\n"
    "                        [--fault FAULT]...\n"
    "         FAULT: silent, slow, slow=MS, overload, scpi-error, drop-after=N,\n"
    "                pieces, long, drop-mid, refuse-write=N\n";

// `pellux-sim --help`: the usage, what each command does and the environment, on standard
// output (the manual page is made from it).
const char kHelp[] =
    "Usage: pellux-sim COMMAND [ARGUMENTS]\n"
    "Looks at and resets the simulated bench of Harlune-Q boards that the simulated device\n"
    "library answers from, and serves the bench's multimeter.\n"
    "\n"
    "Commands:\n"
    "  list\n"
    "      The attached boards: index, product ID, channels, range and name.\n"
    "  measure INDEX CHANNEL\n"
    "      A channel's output in volts, as a voltmeter on it reads it.\n"
    "  table INDEX CHANNEL\n"
    "      A channel's stored calibration table, as a table file.\n"
    "  reset\n"
    "      Every board back to new: identity tables, range 0, outputs 0.\n"
    "  probe [INDEX CHANNEL]\n"
    "      Where the bench meter's probe is, or moves it to a channel.\n"
    "  meter (--listen HOST:PORT | --pty) [OPTIONS]\n"
    "      The bench meter: a SCPI DC voltmeter with a 16-channel scanner, reading\n"
    "      the channel under the probe. Its first line on standard output is the\n"
    "      port (or the terminal's path); SIGTERM or Ctrl+C ends it.\n"
    "\n"
    "Options of meter:\n"
    "  --listen HOST:PORT  raw SCPI over TCP; PORT 0 lets the system pick one\n"
    "  --pty               a pseudo-terminal in raw mode\n"
    "  --protocol P        what a TCP client speaks: socket (raw SCPI lines, the\n"
    "                      default), hislip (HiSLIP's two connections a session) or\n"
    "                      vxi11 (PORT is the meter's own portmapper; its core channel\n"
    "                      gets a port of its own; the instrument is inst0); or\n"
    "                      prologix, on TCP or --pty: a Prologix GPIB-ETHERNET or\n"
    "                      GPIB-USB adapter in front of the meter, with its ++ commands\n"
    "  --gpib-address N    prologix: the meter's GPIB address, 0 to 30 (default 22)\n"
    "  --noise-uv UV       noise on every reading in microvolts rms (default 10)\n"
    "  --seed N            the noise's seed (default 1)\n"
    "  --time-scale F      each reading integrates NPLC x 20 ms x F (default 1; 0: none)\n"
    "  --serial TEXT       the serial number in *IDN? (default SIM000001)\n"
    "  --model TEXT        the model in *IDN? (default SIM-DMM6; another is a meter\n"
    "                      the program has no published figures of); a maker's model\n"
    "                      (34401A, 34465A, 2000, DMM6500, DM3068, 34970A...)\n"
    "                      answers and refuses commands as that model does\n"
    "  --fault FAULT       silent, slow, slow=MS, overload, scpi-error, drop-after=N,\n"
    "                      pieces (each reply in parts), long (each reading past\n"
    "                      64 KiB), drop-mid (the line closed halfway through a\n"
    "                      reading) or refuse-write=N (VXI-11); once per fault\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help.\n"
    "  --version      Show the version.\n"
    "\n"
    "Environment (read by the device library at every call, and by pellux-sim):\n"
    "  PELLUX_SIM_BOARDS  the attached boards: INDEX=PRODUCTID[:NAME],... (unset: one\n"
    "                     16-channel board at index 0; empty: none)\n"
    "  PELLUX_SIM_STATE   the state folder (default $XDG_STATE_HOME/harlune-cal/pellux-sim)\n"
    "  PELLUX_SIM_FAIL    fault rules: OPERATION=RESULT or OPERATION/KEY=RESULT, ...\n"
    "  PELLUX_SIM_LOG     a file to which every call appends a line\n"
    "  PELLUX_SIM_ANALOG  linear (default) or realistic\n"
    "  PELLUX_SIM_WEAK    channels whose output falls short: BOARD/CHANNEL,...\n"
    "\n"
    "Exit status: 0 on success, 1 when the bench or a file could not serve the\n"
    "command, 2 for a command line it does not understand.\n";

// Reports a command-line problem on standard error, followed by the short usage. It gives status
// 2, so a caller can tell a bad command line from a failed bench.
int Usage(const char *problem)
{
    std::fprintf(stderr, "pellux-sim: %s\n%s", problem, kUsage);
    return kExitUsage;
}

// Reports the failure of a command that was understood, on standard error and without the usage,
// and gives status 1.
int Fail(const std::string &message)
{
    std::fprintf(stderr, "pellux-sim: %s\n", message.c_str());
    return kExitError;
}

// Accepts only 1 to 9 ASCII digits, with no sign, blank or prefix. Nine digits cap the value at
// 999,999,999, so the running sum never overflows a uint32_t. For "12", value goes 0, 1, 12. On
// false, value may hold a partial number or its old one, so callers must not use it.
bool ParseNumber(const char *text, uint32_t &value)
{
    if (!text || !*text || std::strlen(text) > 9)
        return false;
    value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + uint32_t(*p - '0');
    }
    return true;
}

std::string StateError(const sim::BenchSettings &settings)
{
    // When the folder is empty, the message names the variable that sets it instead of showing a
    // blank.
    return "cannot read or write the bench's state in " +
           (settings.stateFolder.empty() ? std::string("(no state folder: set PELLUX_SIM_STATE)")
                                         : settings.stateFolder);
}

// The message for a failed board or channel lookup.
std::string LookupError(sim::Bench &bench, const sim::BenchSettings &settings, uint32_t index,
                        uint32_t channel, uint32_t result)
{
    // Resolves the board again instead of trusting `result`, so a missing board is reported as
    // such whatever code the failed call gave. Only after that does InvalidParameter mean a bad
    // channel; any other code is taken as a state-folder failure.
    const sim::BoardSpec *board = nullptr;
    if (bench.Resolve(index, board) != sim::result::Success)
        return "no board at index " + std::to_string(index);
    if (result == sim::result::InvalidParameter)
        return "board " + std::to_string(index) + " has " +
               std::to_string(sim::ChannelCount(board->productId)) +
               " channels; there is no channel " + std::to_string(channel);
    return StateError(settings);
}

// `text` (UTF-8) followed by blanks up to `width` characters.
std::string Padded(const std::string &text, size_t width)
{
    // Counts characters, not bytes, because every UTF-8 byte except a continuation byte (10xxxxxx)
    // starts one. For "5é" (35 C3 A9) the count is 2, so a width of 5 adds 3 blanks; text already
    // at or past the width gets none.
    size_t characters = 0;
    for (unsigned char c : text)
        characters += (c & 0xC0) != 0x80;
    return text + std::string(characters < width ? width - characters : 0, ' ');
}

int List(sim::Bench &bench, const sim::BenchSettings &settings)
{
    // The header's columns line up with the widths of the row format and of Padded below.
    std::string out = "INDEX  PRODUCT  CHANNELS  RANGE  NAME\n";
    for (const sim::BoardSpec &b : settings.boards) {
        sim::OutputState outputs;
        // Reading the outputs makes a missing outputs file a new board's, so an attached board
        // that never ran lists range 0. A state-folder failure ends the list with nothing printed,
        // since rows are gathered in `out` first.
        if (bench.Store().ReadOutputs(b.index, outputs) != sim::result::Success)
            return Fail(StateError(settings));
        char row[64];
        // %-5u, 0x%04X and %-8u give fixed-width columns; 64 bytes has room for the widest three
        // 32-bit values with their blanks.
        std::snprintf(row, sizeof row, "%-5u  0x%04X   %-8u  ", unsigned(b.index),
                      unsigned(b.productId), unsigned(sim::ChannelCount(b.productId)));
        std::string line =
            row + Padded(sim::RangeAt(outputs.range).name, 5) + "  " + sim::Utf16ToUtf8(b.name);
        // Drops the trailing blanks left when the name is empty, so no row ends in spaces.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + '\n';
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

int Measure(sim::Bench &bench, const sim::BenchSettings &settings, uint32_t index, uint32_t channel)
{
    double volts = 0;
    // MeasureVolts returns 0 on success; any other result goes to LookupError to tell whether the
    // board, the channel or the state folder failed.
    if (const uint32_t r = bench.MeasureVolts(index, channel, volts))
        return Fail(LookupError(bench, settings, index, channel, r));
    // 5e-7 is half of the last printed digit, so every value below it prints as zero; only those
    // values are replaced.
    if (std::fabs(volts) < 5e-7)
        volts = 0.0; // a voltmeter shows no "-0.000000"
    std::printf("%.6f\n", volts);
    return 0;
}

int PrintTable(sim::Bench &bench, const sim::BenchSettings &settings, uint32_t index,
               uint32_t channel)
{
    const sim::BoardSpec *board = nullptr;
    uint32_t r = bench.Resolve(index, board);
    // The store does not check the channel, so the bench's channel count is checked first. A
    // channel the board lacks is then reported as InvalidParameter rather than read from the flash
    // file.
    if (r == sim::result::Success && channel >= sim::ChannelCount(board->productId))
        r = sim::result::InvalidParameter;
    // On the heap: a table holds TableEntries 16-bit entries, 65,536 by the store's layout.
    auto table = std::make_unique<sim::Table>();
    if (r == sim::result::Success)
        r = bench.Store().ReadTable(index, channel, *table);
    if (r != sim::result::Success)
        return Fail(LookupError(bench, settings, index, channel, r));
    const std::string text = sim::FormatTableFile(*table);
    // The table's own CR LF pairs go out unchanged, not as CR CR LF.
    sim::sys::BinaryStandardOutput();
    // Checks both the write and the flush, so a full disk or a closed pipe gives status 1 rather
    // than a short table.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return Fail("cannot write the table to standard output");
    return 0;
}

int Reset(sim::Bench &bench, const sim::BenchSettings &settings)
{
    // Every board that has state becomes new, attached or not; the attached ones get their
    // state now.
    for (uint32_t index = 0; index < sim::MaxBoards; ++index) {
        // Boards not in PELLUX_SIM_BOARDS are reset only if they already have state files;
        // attached boards get their files created even where none existed. The first failure stops
        // the loop, and later boards stay as they were.
        const bool attached = sim::FindBoard(settings.boards, index) != nullptr;
        if (bench.Store().ResetBoard(index, !attached) != sim::result::Success)
            return Fail(StateError(settings));
    }
    return 0;
}

int Probe(sim::Bench &bench, const sim::BenchSettings &settings, int argc, char **argv)
{
    sim::Probe probe;
    // With nothing after "probe" it reads the probe; a missing or damaged probe file reads as
    // board 0, channel 0.
    if (argc == 2) {
        if (bench.Store().ReadProbe(probe) != sim::result::Success)
            return Fail(StateError(settings));
        std::printf("%u %u\n", unsigned(probe.board), unsigned(probe.channel));
        return 0;
    }
    if (argc != 4)
        return Usage("\"probe\" takes nothing, or INDEX and CHANNEL");
    // Parses straight into the Probe, which is stored only after the board and channel pass the
    // checks below.
    if (!ParseNumber(argv[2], probe.board) || !ParseNumber(argv[3], probe.channel))
        return Usage("INDEX and CHANNEL are decimal numbers");
    const sim::BoardSpec *board = nullptr;
    uint32_t r = bench.Resolve(probe.board, board);
    // Only an attached board, and only a channel that board has, may take the probe; a failed
    // check gets the same messages as measure.
    if (r == sim::result::Success && probe.channel >= sim::ChannelCount(board->productId))
        r = sim::result::InvalidParameter;
    if (r == sim::result::Success)
        r = bench.Store().SetProbe(probe);
    if (r != sim::result::Success)
        return Fail(LookupError(bench, settings, probe.board, probe.channel, r));
    return 0;
}

int Meter(sim::Bench &bench, int argc, char **argv)
{
    // Everything after "meter" goes to the option parser. Its Reason becomes the usage problem, so
    // bad options give status 2.
    const platform::Result<sim::dmm::MeterOptions> options =
        sim::dmm::ParseMeterOptions(std::vector<std::string>(argv + 2, argv + argc));
    if (!options)
        return Usage(options.Reason().c_str());
    // The meter's own result becomes the exit status.
    return sim::dmm::ServeMeter(*options, bench, stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // --help and --version count only as the sole argument, and they are handled before the
    // environment is read, so they work whatever the environment holds.
    if (argc < 2)
        return Usage("no command given");
    const std::string command = argv[1];
    if (argc == 2 && (command == "--help" || command == "-h")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && command == "--version") {
        // HARLUNE_VERSION must expand to a string literal, because adjacent literals are joined
        // into one.
        std::fputs("pellux-sim (harlune-cal) " HARLUNE_VERSION "\n", stdout);
        return 0;
    }

    // The bench as the library sees it, but a malformed board list is an error here.
    const auto boards = sim::BoardsFromEnvironment(std::getenv("PELLUX_SIM_BOARDS"));
    // Every environment check comes before the command is looked at, so even an unknown command
    // exits with 1, not 2, when the environment is malformed.
    if (!boards)
        return Fail("PELLUX_SIM_BOARDS is malformed: " + boards.Reason());
    sim::BenchSettings settings;
    settings.boards = *boards;
    const char *analog = std::getenv("PELLUX_SIM_ANALOG");
    if (!sim::ParseAnalogKind(analog, settings.analog))
        return Fail(std::string("PELLUX_SIM_ANALOG is \"") + analog +
                    "\": \"linear\" or \"realistic\"");
    // PELLUX_SIM_WEAK is optional: unset leaves settings.weak as constructed, while a value that
    // is set but malformed is an error.
    if (const char *weak = std::getenv("PELLUX_SIM_WEAK")) {
        auto keys = sim::ParseWeakChannels(weak);
        if (!keys)
            return Fail("PELLUX_SIM_WEAK is malformed: " + keys.Reason());
        settings.weak = std::move(*keys);
    }
    settings.stateFolder = sim::StateFolderFromEnvironment(std::getenv("PELLUX_SIM_STATE"));
    // Empty means no state folder could be found from the environment, and no command runs without
    // one.
    if (settings.stateFolder.empty())
        return Fail("no state folder: set PELLUX_SIM_STATE, XDG_STATE_HOME or HOME");
    // Built from the finished settings, so every command below sees the same boards, analog kind,
    // weak channels and folder.
    sim::Bench bench(settings);

    if (command == "list" || command == "reset") {
        if (argc != 2)
            return Usage(("\"" + command + "\" takes no arguments").c_str());
        return command == "list" ? List(bench, settings) : Reset(bench, settings);
    }
    if (command == "measure" || command == "table") {
        uint32_t index = 0, channel = 0;
        // Arguments are counted before they are parsed, so "measure 1" gets the count message
        // rather than the number message.
        if (argc != 4)
            return Usage(("\"" + command + "\" takes INDEX and CHANNEL").c_str());
        if (!ParseNumber(argv[2], index) || !ParseNumber(argv[3], channel))
            return Usage("INDEX and CHANNEL are decimal numbers");
        return command == "measure" ? Measure(bench, settings, index, channel)
                                    : PrintTable(bench, settings, index, channel);
    }
    if (command == "probe")
        return Probe(bench, settings, argc, argv);
    if (command == "meter")
        return Meter(bench, argc, argv);
    // Anything else, including --help given with more arguments, is a usage error.
    return Usage(("unknown command \"" + command + "\"").c_str());
}
