#pragma once
// Items put in the order of 64-bit keys by a radix sort, least significant byte first:
// each pass is stable, so items of equal keys keep the order they were added in, and
// a byte alike in every key (the high bytes of small numbers, say) costs no pass. Tens
// of thousands of items take a few linear passes where a comparison sort takes some
// fifteen comparisons each.

#include <cstdint>
#include <vector>

class TKeyOrder
{
public:
    void Clear() { Entries.clear(); }
    void Reserve(std::size_t count) { Entries.reserve(count); }
    void Add(uint64_t key, int32_t item) { Entries.push_back({key, item}); }
    // A signed value as a key of the same order.
    static uint64_t KeyOf(int64_t value) { return static_cast<uint64_t>(value) ^ (uint64_t{1} << 63); }

    // Writes the items to items in ascending (or descending) order of their keys.
    void Order(std::vector<int32_t>& items, bool descending);

private:
    struct TEntry
    {
        uint64_t Key;
        int32_t Item;
    };

    std::vector<TEntry> Entries;
    std::vector<TEntry> Spare;
};
