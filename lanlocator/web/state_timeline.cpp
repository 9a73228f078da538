/*
 * Draws a device's last 24 hours as an SVG band 960 user units wide. Each change becomes a rect
 * from its time to the next change's time, or to now for the last one, and a no-data stretch fills
 * the band before the first change. Times map linearly and are clamped to the window, so stretches
 * from before it begin at x 0. Tick marks every 3 hours sit under the band, and two axis captions
 * follow it.
 */
#include "lanlocator/web/state_timeline.h"

#include "lanlocator/resources/string_ids.h"
#include "lanlocator/web/html_text.h"
#include "lanlocator/web/state_history_file.h"
#include "lanlocator/web/web_string_ids.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace web {

namespace {

constexpr int64_t kSpanMs = 24LL * 3600 * 1000;
constexpr int kWidth = 960;  // user units of the band; the style sheet scales it
constexpr int kHours = 24;
constexpr int kTickEveryHours = 3;

double xOf(int64_t ms, int64_t startMs)
{
    // One unit is 90,000 ms, a day over 960 units. A change 12 hours after startMs lands at 480;
    // anything before startMs or after now clamps to 0 or 960.
    return double(std::clamp<int64_t>(ms - startMs, 0, kSpanMs)) * kWidth / double(kSpanMs);
}

std::string clockText(int64_t unixMs)
{
    const time_t seconds = time_t(unixMs / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

void appendStretch(std::string &out, double x0, double x1, const char *cssClass, const std::string &label)
{
    char rect[160];
    // The 0.5-unit floor keeps a stretch shorter than 45 seconds visible.
    std::snprintf(rect, sizeof rect,
                  "<rect class=\"%s\" x=\"%.2f\" y=\"0\" width=\"%.2f\" height=\"24\"><title>", cssClass, x0,
                  std::max(x1 - x0, 0.5));
    out += rect;
    appendHtml(out, label);
    out += "</title></rect>";
}

}  // namespace

void appendStateTimeline(std::string &out, const std::vector<StateHistory::Change> &changes,
                         const PageContext &context)
{
    const int64_t startMs = context.nowMs - kSpanMs;
    const std::string title = context.text(ids::kTimelineTitle);
    out += "<svg class=\"timeline\" viewBox=\"0 0 " + std::to_string(kWidth) +
           " 40\" preserveAspectRatio=\"none\" role=\"img\" aria-labelledby=\"tl-title\"><title "
           "id=\"tl-title\">";
    appendHtml(out, title);
    out += "</title>";
    // With no changes, firstMs is now, so the whole band is drawn as no data.
    const int64_t firstMs = changes.empty() ? context.nowMs : changes.front().unixMs;
    if (firstMs > startMs)
        appendStretch(out, 0, xOf(firstMs, startMs), "nodata", context.text(ids::kNoHistory));
    for (size_t i = 0; i < changes.size(); ++i) {
        const int64_t from = changes[i].unixMs;
        const int64_t to = i + 1 < changes.size() ? changes[i + 1].unixMs : context.nowMs;
        // Stretches that end at or before the window's start are skipped. One that straddles the
        // start is clipped by xOf, and its label starts at startMs.
        if (to <= startMs)
            continue;
        const int state = changes[i].state;
        if (state == kUnwatchedState) {
            appendStretch(out, xOf(from, startMs), xOf(to, startMs), "nodata", context.text(ids::kNoHistory));
            continue;
        }
        // States outside 0 to 6 get the class st-0, while the label still names the state itself.
        const std::string cls = "st-" + std::to_string(state >= 0 && state <= 6 ? state : 0);
        appendStretch(out, xOf(from, startMs), xOf(to, startMs), cls.c_str(),
                      context.text(resources::ids::stateName(state)) + " " +
                          clockText(std::max(from, startMs)) + "\xE2\x80\x93" + clockText(to));
    }
    // h runs 0, 3, ... 24, giving nine ticks at x 0, 120, ... 960.
    for (int h = 0; h <= kHours; h += kTickEveryHours) {
        const double x = double(h) * kWidth / kHours;
        char tick[96];
        std::snprintf(tick, sizeof tick, "<line class=\"tick\" x1=\"%.1f\" y1=\"24\" x2=\"%.1f\" y2=\"30\"/>",
                      x, x);
        out += tick;
    }
    out += "</svg><p class=\"axis\"><span>";
    appendHtml(out, context.text(ids::kTimelineStart));
    out += "</span><span>";
    appendHtml(out, context.text(ids::kTimelineNow));
    out += "</span></p>";
}

}  // namespace web
