// INI parsing speed of a generated 10 MB file: qscrt against inih.

#include <ini.h>

#include <cstdio>
#include <string>

#include "bench/qscrt_core/stopwatch.h"
#include "qscrt/qscrt.h"

namespace {

// Target size; generate stops once it is reached, so the text can run past it by up to one line.
constexpr size_t kFileSize = 10u << 20;
constexpr int kRounds = 5;  // best of
// Line buffer for the qscrt parser; generated lines stay under 160 bytes.
constexpr uint32_t kLineBuffer = 512;

struct Counts {
    size_t entries = 0;
    size_t bytes = 0;  // of keys and values, so neither parser's work is optimised away
};

// Returns 0, where the inih callback returns 1.
int qscrtEntry(void *user, const char *, const char *key, const char *value)
{
    auto *c = static_cast<Counts *>(user);
    ++c->entries;
    // Only the first character of the key and the value is summed, so the callback costs almost
    // nothing.
    c->bytes += key[0] + value[0];
    return 0;
}

int inihEntry(void *user, const char *, const char *name, const char *value)
{
    auto *c = static_cast<Counts *>(user);
    ++c->entries;
    c->bytes += name[0] + value[0];
    return 1;  // inih: non-zero is success
}

std::string generate()
{
    std::string text;
    text.reserve(kFileSize + 256);
    char line[160];
    // Each section holds a comment and up to 12 keys; the size is checked after every line.
    for (unsigned section = 0; text.size() < kFileSize; ++section) {
        std::snprintf(line, sizeof line, "[device %u]\n; polled every three seconds\n", section);
        text += line;
        for (unsigned key = 0; key < 12 && text.size() < kFileSize; ++key) {
            // Keys 0, 3, 6 and 9 are "timeout_ms" with leading spaces, giving "  timeout_ms0"; the
            // others are "address1", "address2" and so on.
            std::snprintf(line, sizeof line, "%s%u = %u.%u.%u.%u:%u  some value text %u\n",
                          key % 3 ? "address" : "  timeout_ms", key, section & 0xFF, key, 7, 1, 22333 + key,
                          section * key);
            text += line;
        }
        text += "\n";
    }
    return text;
}

}  // namespace

int main()
{
    const std::string text = generate();
    const std::string path = "/tmp/bench_qscrt_ini.conf";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 1;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const double megabytes = double(text.size()) / (1 << 20);

    // The context is set up once and reused; only user_value is repointed before each qscrt run.
    char lineBuffer[kLineBuffer];
    ini_context ctx{};
    ctx.line_buf = lineBuffer;
    ctx.line_buf_size = kLineBuffer;
    ctx.comment_char = ';';
    ctx.on_value = qscrtEntry;

    // Index 0 is the qscrt file parser, 1 inih's file parser, 2 qscrt from memory and 3 inih from
    // memory; the rounds interleave them so machine noise affects all four.
    double best[4] = {1e9, 1e9, 1e9, 1e9};
    Counts counts[4];
    for (int round = 0; round < kRounds; ++round) {
        for (int which = 0; which < 4; ++which) {
            Counts c;
            Stopwatch watch;
            switch (which) {
            case 0:
                ctx.user_value = &c;
                st_load_ini_file(path.c_str(), &ctx);
                break;
            case 1:
                ini_parse(path.c_str(), inihEntry, &c);
                break;
            case 2:
                ctx.user_value = &c;
                st_parse_ini_file(text.c_str(), &ctx);
                break;
            case 3:
                ini_parse_string(text.c_str(), inihEntry, &c);
                break;
            }
            const double t = watch.seconds();
            if (t < best[which])
                best[which] = t;
            // Counts come from the last round; the parse results are not compared, only the entry
            // counts below.
            counts[which] = c;
        }
    }
    std::remove(path.c_str());

    std::printf(
        "INI parsing of a generated %.1f MB file (%zu entries), MB/s (higher is better), best of %d.\n",
        megabytes, counts[0].entries, kRounds);
    std::printf("Goal: at least inih's speed.\n\n");
    std::printf("| input | qscrt | inih | qscrt / inih |\n|---|---:|---:|---:|\n");
    std::printf("| file (st_load_ini_file vs ini_parse) | %.0f | %.0f | %.2fx |\n", megabytes / best[0],
                megabytes / best[1], best[1] / best[0]);
    std::printf("| text in memory (st_parse_ini_file vs ini_parse_string) | %.0f | %.0f | %.2fx |\n",
                megabytes / best[2], megabytes / best[3], best[3] / best[2]);
    if (counts[0].entries != counts[1].entries || counts[2].entries != counts[3].entries)
        std::printf("\nEntry counts differ: qscrt %zu/%zu, inih %zu/%zu\n", counts[0].entries,
                    counts[2].entries, counts[1].entries, counts[3].entries);
    return 0;
}
