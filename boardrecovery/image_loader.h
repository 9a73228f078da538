#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boardrecovery/flash_host.h"
#include "boardrecovery/flash_mode.h"

namespace boardrecovery {

// What an upload starts from: the whole image, or the first 8 MiB part of a NAND restore file.
struct UploadImage {
    std::vector<uint8_t> bytes;
    int nandParts = 1;  // whole parts of a NAND restore file
};

// Reads the image or dump file an operation uploads. Sizes are checked before the file is read,
// so an oversized file is refused without loading it; the messages are those of the
// read-then-check order. A dump not known to be whole is restored only when the operator has
// agreed to it; the reasons are logged either way.
class ImageLoader {
public:
    // fail logs an error that ends the operation (the engine's verdict counts it).
    ImageLoader(FlashHost &host, std::function<void(const std::string &)> fail)
        : host_(host), fail_(std::move(fail))
    {
    }

    // The file at path for an upload in mode; nullopt, with the failure told, when it cannot be used.
    std::optional<UploadImage> load(const std::string &path, FlashMode mode, bool restoreIncomplete);

private:
    bool sizeFits(const std::string &path, FlashMode mode, long long size);
    bool restoreAccepted(const std::string &path, FlashMode mode, bool restoreIncomplete);

    FlashHost &host_;
    std::function<void(const std::string &)> fail_;
};

}  // namespace boardrecovery
