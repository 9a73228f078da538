/*
 * Turns boardsim's argv into SimulatorOptions. Parser walks the arguments and offers each one to
 * the board, fault and service groups in turn. Any problem is thrown as a UsageError, and
 * parseOptions catches it and turns it into the error text. --help throws with no text, --version
 * stops the walk, and the listen address is checked only after a walk that reached the end.
 */
#include "tools/boardsim/simulator_options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

namespace boardsim {
namespace {

// The largest value a uint16_t port holds; listen() rejects anything above it.
constexpr unsigned long kMaxPort = 65535;

const char *const kUsage =
    "Usage: boardsim [options]\n"
    "  --listen ADDR[:PORT]  address to serve on (default 0.0.0.0:22222; port 0 = any free port)\n"
    "  --monitor-version HEX boot monitor version (default 11089070 = 1.1.08.9070)\n"
    "  --processor N         processor code 1 TMS6713, 2 TMS6412, 3 TMS6424, 0 none (default 1)\n"
    "  --board N             board number (default 0 = none)\n"
    "  --nand-parts N        8 MiB NAND parts (default 4)\n"
    "  --am29-file PATH      keep the AM29 flash in this file\n"
    "  --nand-file PATH      keep the NAND flash in this file (masks in PATH's .bad)\n"
    "  --image-file PATH     keep the image last written in this file\n"
    "  --no-image-check      never report the image check after an upload\n"
    "  --dump-burst N        dump blocks sent per millisecond (default 16)\n"
    "  --mask-order WHEN     a NAND part's bad-block mask goes before (default) or after its\n"
    "                        data, or none is sent\n"
    "  --mask-skip N         never send NAND part N's mask (may be repeated)\n"
    "faults: --seed N --loss PCT --duplicate PCT --reorder --corrupt PCT --busy\n"
    "  --silent-phase N      leave the requests of engine phase N (1..6) unanswered; may be\n"
    "                        repeated (4 and 5: a board that restarts without a word)\n"
    "  --corrupt-written-block N  after each write or restore, flip the first byte of 1 KiB\n"
    "                        block N of what was written (of the image, or counted from the\n"
    "                        flash's base), as a flash that fails to keep it would\n"
    "  --quiet               log nothing but the listening line\n"
    "  --version             print the program's version and end\n";

// The problem with the command line; parseOptions turns it into its error.
struct UsageError {
    // Empty for --help, which parseOptions reports as false with an empty error.
    std::string problem;
};

// ok only when the text is non-empty and strtoul consumed all of it, so "12x" and "" fail. An
// out-of-range number still counts as ok, with strtoul's ULONG_MAX.
unsigned long parseNumber(const std::string &text, int base, bool &ok)
{
    char *end = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &end, base);
    ok = !text.empty() && *end == '\0';
    return n;
}

// Walks argv; each group of options is taken by its own member.
class Parser {
public:
    // Options are written straight into the caller's struct, so values parsed before a failing
    // argument stay set.
    Parser(int argc, char **argv, SimulatorOptions &options) : argc_(argc), argv_(argv), o_(options) {}

    // False when --help or --version ended the walk.
    bool run()
    {
        // value() also advances i_, so an option's argument is skipped here rather than read as an
        // option.
        for (i_ = 1; i_ < argc_; ++i_) {
            option_ = argv_[i_];
            if (option_ == "--help" || option_ == "-h")
                throw UsageError{};
            // Returning false makes parseOptions skip checkAddress, and nothing after --version is
            // read.
            if (option_ == "--version") {
                o_.showVersion = true;
                return false;
            }
            // Each group returns false for a name it does not know, so the first group that knows
            // the option consumes it.
            if (!boardOption() && !faultOption() && !serviceOption())
                throw UsageError{"unknown option " + option_};
        }
        return true;
    }

    // Once the whole line is read, as a later --help or --version answers whatever it says.
    void checkAddress() const
    {
        in_addr address{};
        if (inet_pton(AF_INET, address_.c_str(), &address) != 1)
            throw UsageError{"bad listen address " + address_};
        o_.listenAddress = address.s_addr;
    }

private:
    // Consumes the next argument whatever it looks like, so "--board --quiet" takes "--quiet" as
    // the board's value.
    std::string value()
    {
        if (i_ + 1 >= argc_)
            throw UsageError{option_ + " needs a value"};
        return argv_[++i_];
    }

    // Never returns, which lets maskOrder() end without a return after the last test.
    [[noreturn]] void badValue(const std::string &text) const
    {
        throw UsageError{"bad value '" + text + "' for " + option_};
    }

    // Parses the next argument with parseNumber() in the given base and throws badValue() on
    // failure.
    unsigned long number(int base = 10)
    {
        std::string text = value();
        bool ok = false;
        unsigned long n = parseNumber(text, base, ok);
        if (!ok)
            badValue(text);
        return n;
    }

    bool boardOption()
    {
        BoardConfig &b = o_.board;
        // Parsed in base 16, so --monitor-version 11089070 stores 0x11089070; strtoul also accepts
        // a leading 0x here.
        if (option_ == "--monitor-version")
            b.version = uint32_t(number(16));
        else if (option_ == "--processor")
            b.processor = int(number()) & 0xF;
        else if (option_ == "--board")
            b.board = uint32_t(number()) & 0x0FFFFFFF;
        else if (option_ == "--nand-parts")
            b.nandParts = int(number());
        else if (option_ == "--am29-file")
            b.am29File = value();
        else if (option_ == "--nand-file")
            b.nandFile = value();
        else if (option_ == "--image-file")
            b.imageFile = value();
        else if (option_ == "--no-image-check")
            b.imageCheck = false;
        else if (option_ == "--mask-order")
            b.maskOrder = maskOrder(value());
        else if (option_ == "--mask-skip")
            b.maskSkip.insert(uint32_t(number()));
        else
            return false;
        // Reached only when one of the branches above took the option.
        return true;
    }

    // Only the exact words before, after and none are accepted; anything else throws through
    // badValue().
    MaskOrder maskOrder(const std::string &text) const
    {
        if (text == "before")
            return MaskOrder::Before;
        if (text == "after")
            return MaskOrder::After;
        if (text == "none")
            return MaskOrder::None;
        badValue(text);
    }

    bool faultOption()
    {
        FaultConfig &f = o_.faults;
        // --busy, --silent-phase and --corrupt-written-block belong to this group but write into
        // the board config, not into f.
        if (option_ == "--seed")
            f.seed = unsigned(number());
        else if (option_ == "--loss")
            f.lossPct = int(number());
        else if (option_ == "--duplicate")
            f.duplicatePct = int(number());
        else if (option_ == "--reorder")
            f.reorder = true;
        else if (option_ == "--corrupt")
            f.corruptPct = int(number());
        else if (option_ == "--busy")
            o_.board.busy = true;
        else if (option_ == "--silent-phase")
            o_.board.silentPhases.insert(int(number()));
        else if (option_ == "--corrupt-written-block")
            o_.board.corruptWrittenBlock = long(number());
        else
            return false;
        // Reached only when one of the branches above took the option.
        return true;
    }

    // Options about serving and output rather than the board or its faults.
    bool serviceOption()
    {
        if (option_ == "--listen")
            listen(value());
        else if (option_ == "--dump-burst")
            o_.dumpBurst = std::max(1, int(number()));
        else if (option_ == "--quiet")
            o_.quiet = true;
        else
            return false;
        // Reached only when one of the branches above took the option.
        return true;
    }

    // ADDR[:PORT]
    void listen(const std::string &text)
    {
        // Splits at the first colon. Without a colon only the address changes and the port keeps
        // its earlier or default value. The address is validated later, so a second --listen
        // simply overrides the first.
        size_t colon = text.find(':');
        address_ = text.substr(0, colon);
        if (colon == std::string::npos)
            return;
        bool ok = false;
        unsigned long port = parseNumber(text.substr(colon + 1), 10, ok);
        if (!ok || port > kMaxPort)
            badValue(text);
        o_.listenPort = uint16_t(port);
    }

    int argc_;
    char **argv_;
    SimulatorOptions &o_;
    // Index of the argument being read; value() advances it too.
    int i_ = 1;
    std::string option_;
    // Default listen address until --listen replaces it; checkAddress() validates it.
    std::string address_ = "0.0.0.0";
};

}  // namespace

// On false, error holds the problem, or stays empty when --help asked for the usage text.
bool parseOptions(int argc, char **argv, SimulatorOptions &options, std::string &error)
{
    Parser parser(argc, argv, options);
    try {
        if (parser.run())
            parser.checkAddress();
    } catch (const UsageError &usage) {
        error = usage.problem;
        return false;
    }
    return true;
}

// The same text for --help and for a usage error.
const char *usageText()
{
    return kUsage;
}

}  // namespace boardsim
