/*
 * Gives each test a fresh directory made by mkdtemp and removes the whole tree in the destructor.
 * file writes a generated byte pattern, write writes given bytes, and read loads a file back in
 * one go. path() ends in a slash, so callers append bare names.
 */
#pragma once
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace boardrecovery::test {

// A private directory removed at the end of the test.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "boardrecovery-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why it gets the string's writable buffer.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string path() const { return path_ + "/"; }
    std::string file(const std::string &name, size_t size, uint8_t seed = 1) const
    {
        std::vector<uint8_t> bytes(size);
        // Worked case, seed 1: bytes 1, 8, 15, and so on. Since 1024*7 is a multiple of 256, the i
        // >> 10 term is what makes byte 1024 differ from byte 0 (2 instead of 1).
        for (size_t i = 0; i < size; ++i)
            bytes[i] = uint8_t(i * 7 + seed + (i >> 10));
        return write(name, bytes);
    }
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        std::string p = path() + name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    // In one read: dumps are tens of MiB, too many for a byte-by-byte iterator under sanitizers.
    static std::vector<uint8_t> read(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary | std::ios::ate);
        if (!in)
            return {};
        // Opening with ios::ate puts tellg at the end, so it is the file size. A failed tellg of
        // -1 is clamped to 0.
        std::vector<uint8_t> bytes(size_t(std::max<std::streamoff>(0, in.tellg())));
        in.seekg(0);
        in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
        // Shrinks to what was actually read, in case the file got shorter after the size was
        // taken.
        bytes.resize(size_t(in.gcount()));
        return bytes;
    }

private:
    std::string path_;
};

}  // namespace boardrecovery::test
