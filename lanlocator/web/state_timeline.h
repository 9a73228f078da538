#pragma once
#include "lanlocator/devices/state_history.h"
#include "lanlocator/web/page_context.h"

#include <string>
#include <vector>

namespace web {

// The last 24 hours of a device's states as an SVG step band: one coloured stretch per
// state, from the history's changes (oldest first); before the oldest change kept, a
// hatched "no data" stretch. Coloured through classes, so the style sheet decides, as
// the page's policy allows no inline style.
void appendStateTimeline(std::string &out, const std::vector<StateHistory::Change> &changes,
                         const PageContext &context);

}  // namespace web
