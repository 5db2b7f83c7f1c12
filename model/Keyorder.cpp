#include "model/Keyorder.h"

#include <array>
#include <cstddef>

void TKeyOrder::Order(std::vector<int32_t>& items, bool descending)
{
    const std::size_t count = Entries.size();
    // Descending is ascending order of the keys' complements; equal keys stay equal.
    if (descending) {
        for (TEntry& entry : Entries)
            entry.Key = ~entry.Key;
    }
    // How many keys have each value of each byte, all bytes in one pass.
    std::array<std::array<uint32_t, 256>, 8> counts{};
    for (const TEntry& entry : Entries) {
        for (std::size_t byte = 0; byte < 8; ++byte)
            ++counts[byte][(entry.Key >> (8 * byte)) & 0xFF];
    }
    Spare.resize(count);
    for (std::size_t byte = 0; byte < 8 && count > 0; ++byte) {
        std::array<uint32_t, 256>& starts = counts[byte];
        if (starts[(Entries[0].Key >> (8 * byte)) & 0xFF] == count)
            continue;
        uint32_t start = 0;
        for (uint32_t& slot : starts) {
            const uint32_t n = slot;
            slot = start;
            start += n;
        }
        for (const TEntry& entry : Entries)
            Spare[starts[(entry.Key >> (8 * byte)) & 0xFF]++] = entry;
        Entries.swap(Spare);
    }
    items.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        items[i] = Entries[i].Item;
}
