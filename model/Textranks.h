#pragma once
// The ranks of a column of names, worked out once per distinct name rather than once
// per comparison of a sort: the thousands of processes of a server share a few dozen
// logins, programs, databases and commands. The rows' texts are gathered into a table of
// the distinct texts, and those are ranked in the model's name order (Namecompare.h),
// texts that fold alike sharing one rank; sorting the rows by rank then compares
// integers.
//
// The ranks are kept and reused while the distinct texts come in the same order, as
// they do refresh after refresh of a server whose sessions stay.

#include "model/Namecompare.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TTextRanks
{
public:
    // Starts a list of rows.
    void Clear();
    // The text of the list's next row.
    void Add(std::string_view text);
    // Each added row's rank, in the order the rows were added, 0 for the first name;
    // once per list.
    const std::vector<int32_t>& RowRanks();
    // Forgets folded names not seen since the previous call (once per refresh).
    void NextRefresh() { Folds.NextRefresh(); }

private:
    struct TSlot
    {
        uint32_t Hash;
        int32_t Text; // the distinct text's number; -1 for an empty slot
    };

    std::string_view Text(std::size_t number) const;
    void Grow();
    void RankTexts();

    // The distinct texts of the list one after the other, and where each ends.
    std::string Pool;
    std::vector<uint32_t> Ends;
    // An open-addressing table of the distinct texts, never more than half full.
    std::vector<TSlot> Slots;
    // Each row's distinct text, and then its rank.
    std::vector<int32_t> Rows;

    // The texts the ranks were made for, and the rank of each in the names' order.
    std::string RankedPool;
    std::vector<uint32_t> RankedEnds;
    std::vector<int32_t> Ranks;

    // Room reused from one order to the next.
    std::string Folded;
    std::vector<uint32_t> FoldedStarts;
    std::vector<int32_t> ByName;
    TNameFolder Folds;
};
