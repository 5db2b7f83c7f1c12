#include "model/Textranks.h"

#include <algorithm>
#include <functional>
#include <numeric>

namespace {
constexpr std::size_t SmallestTable = 64;
} // namespace

void TTextRanks::Clear()
{
    Pool.clear();
    Ends.clear();
    Rows.clear();
    std::fill(Slots.begin(), Slots.end(), TSlot{0, -1});
}

std::string_view TTextRanks::Text(std::size_t number) const
{
    const uint32_t start = number == 0 ? 0 : Ends[number - 1];
    return {Pool.data() + start, Ends[number] - start};
}

void TTextRanks::Add(std::string_view text)
{
    if (2 * (Ends.size() + 1) > Slots.size())
        Grow();
    const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(text));
    const std::size_t mask = Slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        TSlot& slot = Slots[at];
        if (slot.Text < 0) {
            slot = {hash, static_cast<int32_t>(Ends.size())};
            Pool.append(text);
            Ends.push_back(static_cast<uint32_t>(Pool.size()));
            Rows.push_back(slot.Text);
            return;
        }
        if (slot.Hash == hash && Text(static_cast<std::size_t>(slot.Text)) == text) {
            Rows.push_back(slot.Text);
            return;
        }
    }
}

void TTextRanks::Grow()
{
    std::vector<TSlot> slots(std::max(SmallestTable, 2 * Slots.size()), TSlot{0, -1});
    const std::size_t mask = slots.size() - 1;
    for (const TSlot& slot : Slots) {
        if (slot.Text < 0)
            continue;
        std::size_t at = slot.Hash & mask;
        while (slots[at].Text >= 0)
            at = (at + 1) & mask;
        slots[at] = slot;
    }
    Slots.swap(slots);
}

void TTextRanks::RankTexts()
{
    const std::size_t count = Ends.size();
    // Each distinct text folded once, terminated, so that folded texts compare with
    // strcmp: byte order, which is code point order.
    Folded.clear();
    FoldedStarts.clear();
    for (std::size_t number = 0; number < count; ++number) {
        char folded[FoldedNameSize];
        const std::size_t length = Folds.Fold(Text(number), folded);
        FoldedStarts.push_back(static_cast<uint32_t>(Folded.size()));
        Folded.append(folded, length + 1);
    }
    ByName.resize(count);
    std::iota(ByName.begin(), ByName.end(), 0);
    const char* const folded = Folded.data();
    const uint32_t* const starts = FoldedStarts.data();
    std::sort(ByName.begin(), ByName.end(), [folded, starts](int32_t a, int32_t b) {
        return CompareFoldedNames(folded + starts[a], folded + starts[b]) < 0;
    });
    Ranks.resize(count);
    int32_t rank = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && CompareFoldedNames(folded + starts[ByName[i - 1]], folded + starts[ByName[i]]) != 0)
            ++rank;
        Ranks[static_cast<std::size_t>(ByName[i])] = rank;
    }
    RankedPool.assign(Pool);
    RankedEnds.assign(Ends.begin(), Ends.end());
}

const std::vector<int32_t>& TTextRanks::RowRanks()
{
    if (Pool != RankedPool || Ends != RankedEnds)
        RankTexts();
    for (int32_t& row : Rows)
        row = Ranks[static_cast<std::size_t>(row)];
    return Rows;
}
