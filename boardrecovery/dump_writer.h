#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "boardrecovery/dump_marker.h"
#include "boardrecovery/flash_host.h"

namespace boardrecovery {

// The files of one dump while it is read. Parts and masks go to the dump's incomplete names
// (dump_file.h), each synced to the disk, and the marker beside them is rewritten after each
// (it is made before any of them),
// so that whatever stops the dump leaves a marker that tells the truth. Only a dump whose every
// part and mask is on the disk is renamed to its final name (masks first: the data file is the
// one a restore is given), and its marker removed. Every file failure is logged.
class DumpWriter {
public:
    // fail logs an error that leaves the dump incomplete (the engine's verdict counts it).
    DumpWriter(FlashHost &host, std::function<void(const std::string &)> fail)
        : host_(host), fail_(std::move(fail))
    {
    }

    // A new dump to be saved as finalPath; writes its first marker.
    void begin(const std::string &finalPath, bool nand);
    bool active() const { return active_; }
    // The data of a whole part the board has sent, at part x its size.
    void storePart(int part, const uint8_t *bytes, size_t size);
    void storeMask(int part, const uint8_t *mask, size_t size);
    // The dump ends; finished when the flash was read to its end. A whole dump is renamed to
    // its final name; otherwise its files stay under the incomplete names with the marker,
    // and the error lines say what is missing. Returns whether the dump is whole.
    bool end(bool finished);

    const std::string &finalPath() const { return finalPath_; }
    const std::string &workingPath() const { return workingPath_; }
    const std::string &maskPath() const { return maskPath_; }

private:
    void writeMarker();
    void fileError(const std::string &text, int error);
    bool commit();

    FlashHost &host_;
    std::function<void(const std::string &)> fail_;
    bool active_ = false;
    std::string finalPath_, workingPath_, maskPath_, markerPath_;
    DumpMarker marker_;
    bool dataCreated_ = false;
    bool maskCreated_ = false;
    bool markerMade_ = false;  // its name is synced in the directory
};

}  // namespace boardrecovery
