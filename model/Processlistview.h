#pragma once
// What the user made of the list of every process on top of the model's own order
// (ascending SPID): a filter text and a sorted column. A process passes the filter when
// its login, host, program, database, command or SPID contains the text. A heading
// clicked once sorts by its column, numbers as numbers and date-times as date-times,
// ascending; again, descending; a third time, back to the model's order. Equal values
// keep ascending SPID order.

#include "model/Datetimetextcache.h"
#include "model/Keyorder.h"
#include "model/Textfilter.h"
#include "model/Textranks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ProcessEntry;

class TProcessListView
{
public:
    // parse reads the login and last batch texts back for their column's order.
    explicit TProcessListView(TDateTimeTextParser parse = {});

    void SetFilter(std::string_view text) { Filter.SetText(text); }
    const std::string& FilterText() const { return Filter.Text(); }
    bool Matches(const ProcessEntry& entry) const;

    // A column of the list of every process (state, "SPID", "Login", ... "Host
    // Process"); -1 for the model's order.
    int SortColumn() const { return Column; }
    bool Descending() const { return FDescending; }
    void SortBy(int column, bool descending);
    // The next step of the heading's cycle: ascending, descending, the model's order.
    void HeadingClicked(int column);

    // Nothing to do beyond the model's own list.
    bool Plain() const { return Filter.Empty() && Column < 0; }

    // A sorted list, made in the fill's one walk over the entries: BeginOrder, then
    // AddToOrder for each passing entry in the model's order, then OrderedRows, the
    // numbers of the entries added (0 for the first) in the chosen order. CPU and
    // physical IO sort by the values shown (since the reset when showSinceReset).
    void BeginOrder();
    void AddToOrder(const ProcessEntry& entry, bool showSinceReset);
    const std::vector<int32_t>& OrderedRows();
    // The vector the fill collects the passing entries' positions in, kept to be reused.
    std::vector<int32_t>& Positions() { return FPositions; }
    void NextRefresh();

private:
    TTextFilter Filter;
    int Column = -1;
    bool FDescending = false;
    // The value of a date-time text, remembered by SPID as well: a process keeps its
    // login time, and an idle one its last batch, refresh after refresh, so most rows
    // find their value in a slot of their own instead of a search among every text.
    std::optional<double> DateValue(int32_t spid, std::string_view text);
    struct TSpidDate
    {
        char Text[31];
        uint8_t Length = 0; // 0: nothing remembered
        std::optional<double> Value;
    };
    std::vector<TSpidDate> SpidDates;
    TDateTimeTextCache Dates;
    TKeyOrder Keys;
    TTextRanks Names;
    int32_t Added = 0;
    std::vector<int32_t> Ordered;
    std::vector<int32_t> FPositions;
};
