#include "model/Processlistview.h"

#include "model/Celltext.h"
#include "model/Fixedtext.h"
#include "model/Torvaneprocessuserprocesses.h"

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>

namespace {

// The columns of the list of every process, as its fill writes them.
enum TColumn
{
    State = 0,
    Spid,
    Login,
    Database,
    Command,
    Program,
    Blocked,
    LoginTime,
    LastBatch,
    Cpu,
    Memory,
    PhysicalIo,
    WaitTime,
    OpenTrans,
    Threads,
    HostProcess,
    Columns
};

constexpr int64_t Lowest = std::numeric_limits<int64_t>::min();

// A double as an integer of the same order.
int64_t OrderOf(double value)
{
    const auto bits = std::bit_cast<int64_t>(value);
    return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
}

// Whether a column shows names, which sort in the model's order of names.
bool NameColumn(int column)
{
    return column == State || column == Login || column == Database || column == Command || column == Program;
}

} // namespace

TProcessListView::TProcessListView(TDateTimeTextParser parse) : Dates(std::move(parse)) {}

bool TProcessListView::Matches(const ProcessEntry& e) const
{
    if (Filter.Empty())
        return true;
    if (Filter.Digits()) {
        const TCellText spid = TCellText::Decimal(e.Spid);
        if (std::string_view(spid).find(Filter.Text()) != std::string_view::npos)
            return true;
    }
    return Filter.FoundIn(FixedText(e.LoginName)) || Filter.FoundIn(FixedText(e.HostName)) ||
           Filter.FoundIn(FixedText(e.ProgramName)) || Filter.FoundIn(FixedText(e.DatabaseName)) ||
           Filter.FoundIn(FixedText(e.Command));
}

void TProcessListView::SortBy(int column, bool descending)
{
    Column = column >= 0 && column < Columns ? column : -1;
    FDescending = Column >= 0 && descending;
}

void TProcessListView::HeadingClicked(int column)
{
    if (column != Column)
        SortBy(column, false);
    else if (!FDescending)
        SortBy(column, true);
    else
        SortBy(-1, false);
}

void TProcessListView::NextRefresh()
{
    Filter.NextRefresh();
    Dates.NextRefresh();
    Names.NextRefresh();
}

void TProcessListView::BeginOrder()
{
    Keys.Clear();
    Names.Clear();
    Added = 0;
}

std::optional<double> TProcessListView::DateValue(int32_t spid, std::string_view text)
{
    // SPIDs are smallints; a text that does not fit its slot is looked up every time.
    constexpr int32_t Spids = 32768;
    if (spid < 0 || spid >= Spids || text.empty() || text.size() > sizeof(TSpidDate::Text))
        return Dates.Value(text);
    if (SpidDates.empty())
        SpidDates.resize(Spids);
    TSpidDate& slot = SpidDates[static_cast<std::size_t>(spid)];
    if (slot.Length == text.size() && std::memcmp(slot.Text, text.data(), text.size()) == 0)
        return slot.Value;
    slot.Value = Dates.Value(text);
    std::memcpy(slot.Text, text.data(), text.size());
    slot.Length = static_cast<uint8_t>(text.size());
    return slot.Value;
}

void TProcessListView::AddToOrder(const ProcessEntry& e, bool showSinceReset)
{
    const int32_t row = Added++;
    const auto value = [&](int64_t major) { Keys.Add(TKeyOrder::KeyOf(major), row); };
    const auto date = [&](std::string_view text) {
        const std::optional<double> parsed = DateValue(e.Spid, text);
        value(parsed ? OrderOf(*parsed) : Lowest);
    };
    switch (Column) {
    case State:
        Names.Add(StateLetter(ProcessState(e)));
        break;
    case Spid:
        value(e.Spid);
        break;
    case Login:
        Names.Add(FixedText(e.LoginName));
        break;
    case Database:
        Names.Add(e.FurtherDatabaseCount > 0 ? std::string_view("<Multiple>") : FixedText(e.DatabaseName));
        break;
    case Command:
        Names.Add(FixedText(e.Command));
        break;
    case Program:
        Names.Add(FixedText(e.ProgramName));
        break;
    case Blocked:
        value(e.Blocked);
        break;
    case LoginTime:
        date(FixedText(e.LoginTime));
        break;
    case LastBatch:
        date(FixedText(e.LastBatch));
        break;
    case Cpu:
        value(showSinceReset ? e.Cpu - e.BaselineCpu : e.Cpu);
        break;
    case Memory:
        value(e.Memory);
        break;
    case PhysicalIo:
        value(showSinceReset ? e.PhysicalIo - e.BaselinePhysicalIo : e.PhysicalIo);
        break;
    case WaitTime:
        value(e.WaitTime);
        break;
    case OpenTrans:
        value(e.OpenTransactions);
        break;
    case Threads:
        value(e.ThreadCount);
        break;
    default: { // the host's process id: a number, else first
        const std::string_view text = FixedText(e.HostProcess);
        int64_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        value(error == std::errc() && end == text.data() + text.size() ? number : Lowest);
    }
    }
}

const std::vector<int32_t>& TProcessListView::OrderedRows()
{
    if (NameColumn(Column)) {
        const std::vector<int32_t>& ranks = Names.RowRanks();
        for (std::size_t row = 0; row < ranks.size(); ++row)
            Keys.Add(static_cast<uint64_t>(ranks[row]), static_cast<int32_t>(row));
    }
    Keys.Order(Ordered, FDescending);
    return Ordered;
}
