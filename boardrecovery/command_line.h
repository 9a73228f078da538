#pragma once
#include <functional>
#include <string>
#include <vector>

namespace boardrecovery {

// Board models of the form's list and the address each starts with. Only texts: tests and
// demos always give their own address.
inline constexpr int kBoardCount = 2;
const char *boardTitle(int board);           // "Тирса-15Т", "Тирса-16Т"
const char *boardDefaultAddress(int board);  // fixed IPv4 text per model

// The program's positional parameters, read as the form reads them at start: board names
// (TIRSA15T or 7150, TIRSA16T or 6150), an IPv4 address, ".bin" files. Parameters are compared
// in upper case; later ones override earlier ones of the same kind.
struct CommandLine {
    int board = 0;
    std::string address;                 // normalised "a.b.c.d" of the last address, empty when none
    std::vector<std::string> addresses;  // every address given, in order (the console serves them all)
    std::string imagePath;               // as written; empty when none
    std::string dumpDir;                 // directory (with trailing '/') of a later ".bin"; empty when none
    // "Файл образа '<param>' не найден!" for each first-kind ".bin" that did not exist, in order.
    std::vector<std::string> errors;
    // Parameters that are neither a board, a ".bin" file nor a usable address (0.0.0.0, 1.2.3,
    // a misspelt name): the form ignores them, the console refuses them.
    std::vector<std::string> unread;
};

// fileExists is injected so that the form and tests can decide what exists.
CommandLine parseCommandLine(const std::vector<std::string> &params,
                             const std::function<bool(const std::string &)> &fileExists);

// "192.168.001.010" -> "192.168.1.10"; empty for anything that is not four dot-separated
// decimal parts of digits only, or that reads as 0.0.0.0. Each part keeps its low 8 bits.
std::string parseIpv4Parameter(const std::string &text);

// Boards one job serves at once; more is refused.
inline constexpr int kMaxBoards = 32;

// A list of board addresses separated by commas, blanks or line ends, '#' starting a comment to
// the end of its line (the form's address field, a --boards file). Each is read as
// boardAddressOf reads it.
struct BoardList {
    enum Problem { None, NotAnAddress, NamedTwice, TooMany, Empty };
    std::vector<std::string> addresses;  // normalised, in order
    Problem problem = None;
    std::string offending;  // the text that is no address, or the address named twice
};
BoardList parseBoardList(const std::string &text);

// The address a job may send to: four decimal parts of 0..255 (leading zeros allowed), neither
// 0.0.0.0 (which reaches this machine) nor the broadcast 255.255.255.255. Returns "a.b.c.d", or
// empty when the text is no such address.
std::string boardAddressOf(const std::string &text);

}  // namespace boardrecovery
