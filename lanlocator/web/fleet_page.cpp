/*
 * Renders the fleet page: one table row per device with a filter, a sort order, and counts by
 * state. FleetView::fromQuery reads the sort column, direction and filter from the query string.
 * renderFleetPage builds each Row's language-dependent cells once, filters and sorts pointers to
 * them, and then writes the page. deviceRowJson gives one device's sortable values as JSON, keyed
 * like the row ids.
 */
#include "lanlocator/web/fleet_page.h"

#include "lanlocator/devices/model_table.h"
#include "lanlocator/metrics/device_json.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/web/html_text.h"
#include "lanlocator/web/request_fields.h"
#include "lanlocator/web/web_string_ids.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <arpa/inet.h>

namespace web {

namespace {

namespace rid = resources::ids;

// States 0 to 6 get their own counter; renderFleetPage puts any other value into one extra counter
// that the page does not show.
constexpr int kStateCount = 7;
// The keys serve as the sort values in the query string and as the data-col attributes, in the
// order of FleetView::Column.
constexpr std::array<const char *, FleetView::kColumnCount> kColumnKeys = {
    "name", "model", "address", "factory", "state", "report", "versions", "mode"};
constexpr std::array<uint32_t, FleetView::kColumnCount> kColumnTitles = {
    rid::kLabelName,  rid::kLabelModel,       rid::kLabelAddress,   rid::kLabelFactoryNumber,
    rid::kLabelState, ids::kColumnLastReport, ids::kColumnVersions, rid::kLabelMode};

// The cells of a row as the page shows them.
struct Row {
    // Points into the caller's summary vector, so a Row is valid only while that vector is
    // unchanged.
    const DeviceSummary *device;
    std::string model;
    std::string address;
    std::string stateName;
    std::string versions;
    std::string mode;
};

std::string modelName(const PageContext &context, uint32_t code)
{
    const DeviceModel *model = modelByCode(code);
    // An unknown model code shows the text rid::kUnknownAddress.
    return model ? context.text(model->nameId) : context.text(rid::kUnknownAddress);
}

int modeOf(const DeviceSummary &d)
{
    // -1 means the device has not reported a mode. It sorts before every reported mode and gives
    // an empty mode cell.
    return d.reported.presentMask & zncph::kBitDeviceMode ? int(d.reported.deviceMode) : -1;
}

std::string versionsOf(const DeviceSummary &d)
{
    std::string out;
    for (int v = 0; v < zncph::kVersionCount; ++v) {
        // Only versions the device reported are listed, separated by blanks, so the cell is empty
        // when none are present.
        if (!(d.reported.presentMask & zncph::kVersionBits[v]))
            continue;
        if (!out.empty())
            out += ' ';
        out += versionText(zncph::versionParts(d.reported, v));
    }
    return out;
}

Row rowOf(const DeviceSummary &d, const PageContext &context)
{
    Row row{&d, modelName(context, d.modelCode), "", context.text(rid::stateName(d.state)), versionsOf(d),
            ""};
    const uint32_t address = shownAddress(d);
    // A device with no address shows the text rid::kNotSet, while deviceRowJson sends an empty
    // string for it.
    row.address = address ? dottedAddress(address) : context.text(rid::kNotSet);
    if (modeOf(d) >= 0)
        row.mode = context.text(rid::modeName(unsigned(modeOf(d))));
    return row;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The needle must already be lower case. Each cell is lowered here, so the match ignores case, and
// the factory number is matched as decimal digits.
bool matches(const Row &row, const std::string &needle)
{
    if (needle.empty())
        return true;
    for (const std::string *cell :
         {&row.device->name, &row.model, &row.address, &row.stateName, &row.versions, &row.mode})
        if (lower(*cell).find(needle) != std::string::npos)
            return true;
    return std::to_string(row.device->factoryNumber).find(needle) != std::string::npos;
}

bool less(const Row &a, const Row &b, FleetView::Column column)
{
    switch (column) {
    case FleetView::kName:
        return a.device->name < b.device->name;
    case FleetView::kModel:
        return a.model < b.model;
    case FleetView::kAddress:
        return ntohl(shownAddress(*a.device)) < ntohl(shownAddress(*b.device));
    case FleetView::kFactoryNumber:
        return a.device->factoryNumber < b.device->factoryNumber;
    case FleetView::kState:
        return a.device->state < b.device->state;
    case FleetView::kLastReport:
        // Never-reported devices (0) therefore come last when ascending.
        return a.device->lastReportMs > b.device->lastReportMs;  // most recent first
    case FleetView::kVersions:
        return a.versions < b.versions;
    case FleetView::kMode:
        return modeOf(*a.device) < modeOf(*b.device);
    case FleetView::kColumnCount:
        break;
    }
    return false;
}

void appendHeaderCell(std::string &out, const FleetView &view, FleetView::Column column,
                      const PageContext &context)
{
    const bool sorted = view.sort == column;
    // Clicking the sorted column while ascending switches to descending. Every other click,
    // including one on a column sorted descending, asks for ascending.
    const bool nextDescending = sorted && !view.descending;
    out += "<th scope=\"col\" data-col=\"";
    out += kColumnKeys[column];
    out += "\"";
    if (sorted)
        out += view.descending ? " aria-sort=\"descending\"" : " aria-sort=\"ascending\"";
    out += "><a href=\"/?sort=";
    out += kColumnKeys[column];
    out += nextDescending ? "&amp;dir=desc" : "&amp;dir=asc";
    if (!view.filter.empty()) {
        out += "&amp;q=";
        // Every byte that is not a letter or digit becomes %XX, so the filter survives in the
        // query. A blank, for example, becomes %20.
        for (unsigned char c : view.filter) {
            if (std::isalnum(c)) {
                out += char(c);
            } else {
                static constexpr char kHex[] = "0123456789ABCDEF";
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    }
    out += "\">";
    appendHtml(out, context.text(kColumnTitles[column]));
    out += "</a></th>";
}

// Kept lean: 256 rows make most of the page. The script sorts by the cells' texts, the
// state by its class and the report time by its Unix seconds.
void appendRow(std::string &out, const Row &row, const PageContext &context)
{
    const DeviceSummary &d = *row.device;
    const std::string key = deviceKey(d.deviceId);
    out += "<tr id=\"d-" + key + "\"><td><a href=\"/device/" + key + "\">";
    appendHtml(out, d.name);
    out += "</a></td><td>";
    appendHtml(out, row.model);
    out += "</td><td>";
    appendHtml(out, row.address);
    out += "</td><td>" + std::to_string(d.factoryNumber) + "</td><td class=\"s" + std::to_string(d.state) +
           "\">";
    appendHtml(out, row.stateName);
    out += "</td><td data-v=\"" + std::to_string(d.lastReportMs / 1000) + "\">";
    appendHtml(out, ageText(context, d.lastReportMs));
    out += "</td><td>";
    appendHtml(out, row.versions);
    out += "</td><td>";
    appendHtml(out, row.mode);
    out += "</td></tr>";
}

}  // namespace

FleetView FleetView::fromQuery(std::string_view query)
{
    FleetView view;
    const std::optional<std::vector<FormField>> fields = parseFormFields(query);
    // A query that does not parse gives the default view, not a partial one.
    if (!fields)
        return view;
    if (const auto sort = formField(*fields, "sort")) {
        // An unknown sort value keeps the default column.
        for (size_t c = 0; c < kColumnKeys.size(); ++c)
            if (*sort == kColumnKeys[c])
                view.sort = Column(c);
    }
    // Any direction other than exactly "desc", including none, means ascending.
    view.descending = formField(*fields, "dir") == std::optional<std::string>("desc");
    view.filter = formField(*fields, "q").value_or(std::string());
    return view;
}

std::string renderFleetPage(const std::vector<DeviceSummary> &devices, const FleetView &view,
                            const PageContext &context)
{
    std::vector<Row> rows;
    rows.reserve(devices.size());
    std::array<unsigned, kStateCount + 1> counts{};
    for (const DeviceSummary &d : devices) {
        rows.push_back(rowOf(d, context));
        // Counts are taken over all devices, before filtering, so the summary ignores the filter.
        ++counts[d.state >= 0 && d.state < kStateCount ? size_t(d.state) : kStateCount];
    }
    const unsigned online = counts[kStateOnline];
    const std::string needle = lower(view.filter);
    std::vector<const Row *> shown;
    for (const Row &row : rows)
        if (matches(row, needle))
            shown.push_back(&row);
    // Descending swaps the arguments instead of reversing the result, so with stable_sort, rows
    // with equal keys keep their input order in both directions.
    std::stable_sort(shown.begin(), shown.end(), [&](const Row *a, const Row *b) {
        return view.descending ? less(*b, *a, view.sort) : less(*a, *b, view.sort);
    });

    std::string out;
    // A size guess of about 640 bytes per row.
    out.reserve(1024 + devices.size() * 640);
    const std::string title = context.text(ids::kFleetTitle);
    beginPage(out, context, title, "data-page=\"fleet\" data-stream=\"/events?topic=fleet\"");
    out += "<div class=\"head\"><h1>";
    appendHtml(out, title);
    out += "</h1><p id=\"online\" class=\"online\" role=\"status\">";
    appendHtml(out, context.format(ids::kOnlineOfTotal, {online, unsigned(devices.size())}));
    out += "</p></div><ul id=\"counts\" class=\"counts\" aria-label=\"";
    appendHtml(out, context.text(ids::kStateCounts));
    out += "\">";
    for (int s = 0; s < kStateCount; ++s) {
        out += "<li class=\"state st-" + std::to_string(s) + "\" data-state=\"" + std::to_string(s) +
               "\"><span class=\"dot\" aria-hidden=\"true\"></span>";
        appendHtml(out, context.text(rid::stateName(s)));
        out += " <b>" + std::to_string(counts[size_t(s)]) + "</b></li>";
    }
    out += "</ul><form class=\"filter\" method=\"get\" action=\"/\" role=\"search\"><label for=\"q\">";
    appendHtml(out, context.text(ids::kFilter));
    out += "</label><input id=\"q\" name=\"q\" type=\"search\" value=\"";
    appendHtml(out, view.filter);
    // The hidden sort and direction fields keep the current order when a new filter is submitted.
    out += "\"><input type=\"hidden\" name=\"sort\" value=\"";
    out += kColumnKeys[view.sort];
    out += "\"><input type=\"hidden\" name=\"dir\" value=\"";
    out += view.descending ? "desc" : "asc";
    out += "\"><button type=\"submit\">";
    appendHtml(out, context.text(ids::kFilter));
    out += "</button><span id=\"shown\" class=\"shown\">";
    appendHtml(out, context.format(ids::kShownOf, {unsigned(shown.size()), unsigned(devices.size())}));
    out += "</span></form>";
    // The table is still written when there are no devices, so the element with id rows exists for
    // the script.
    if (devices.empty()) {
        out += "<p class=\"empty\">";
        appendHtml(out, context.text(ids::kNoDevices));
        out += "</p>";
    }
    out += "<div class=\"scroll\"><table id=\"fleet\" class=\"fleet\"><caption class=\"sr\">";
    appendHtml(out, title);
    out += "</caption><thead><tr>";
    for (int c = 0; c < FleetView::kColumnCount; ++c)
        appendHeaderCell(out, view, FleetView::Column(c), context);
    out += "</tr></thead><tbody id=\"rows\">";
    for (const Row *row : shown)
        appendRow(out, *row, context);
    out += "</tbody></table></div>";
    endPage(out);
    return out;
}

std::string deviceRowJson(const DeviceSummary &d)
{
    // addressKey is the host-order number of the shown address, so that sorting it numerically
    // matches the table. It is 0 when there is no address, and mode is -1 when none was reported.
    const uint32_t address = shownAddress(d);
    std::string json =
        "{\"id\":\"" + deviceKey(d.deviceId) + "\",\"state\":" + std::to_string(d.state) +
        ",\"address\":" + jsonString(address ? dottedAddress(address) : std::string()) +
        ",\"addressKey\":" + std::to_string(ntohl(address)) + ",\"mode\":" + std::to_string(modeOf(d)) +
        ",\"versions\":" + jsonString(versionsOf(d)) + ",\"report\":" + std::to_string(d.lastReportMs) + "}";
    return json;
}

}  // namespace web
