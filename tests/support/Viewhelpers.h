#pragma once
// What the view tests do as a user would: find a row by its text, click it with either
// button, click a grid's heading, and answer every message box while recording it.

#include "ui/Gridmodel.h"
#include "ui/Gridpair.h"
#include "ui/Messagebox.h"

#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

// The grid row whose cell in col holds text, or -1.
inline int RowWithCell(const TGridModel& grid, int col, const QString& text)
{
    for (int row = 1; row < grid.RowCount(); ++row) {
        if (grid.CellText(col, row) == text)
            return row;
    }
    return -1;
}

// A click on a data row of the pair's right view (scrolled into view first).
inline void ClickRow(TGridPair& pair, int gridRow, Qt::MouseButton button = Qt::LeftButton)
{
    QTableView* view = pair.Right();
    const QModelIndex index = view->model()->index(gridRow - 1, view->columnAt(0));
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), button, {}, view->visualRect(index).center());
}

inline void ClickHeading(TGridPair& pair, Qt::MouseButton button)
{
    QHeaderView* header = pair.Right()->horizontalHeader();
    QTest::mouseClick(header->viewport(), button, {}, QPoint(20, header->height() / 2));
}

// Answers every message box with Answer and keeps what was asked, until it goes.
class TMessageRecorder
{
public:
    explicit TMessageRecorder(TMessageResult answer) : Answer(answer)
    {
        SetMessageAnswerer([this](const TMessageRequest& request) {
            Asked.push_back(request);
            if (request.Buttons == TMessageButtons::YesNo && OnQuestion)
                OnQuestion();
            return request.Buttons == TMessageButtons::YesNo ? Answer : TMessageResult::Ok;
        });
    }
    ~TMessageRecorder() { SetMessageAnswerer({}); }
    TMessageRecorder(const TMessageRecorder&) = delete;
    TMessageRecorder& operator=(const TMessageRecorder&) = delete;

    TMessageResult Answer;
    std::vector<TMessageRequest> Asked;
    // Runs while a question is open, before it is answered: what happens meanwhile.
    std::function<void()> OnQuestion;
};

// A still server whose processes 51 to 50 + count, on host "H" in "master", each run a
// program of their own, "prog<SPID>", under a login of their own, "user<SPID>", or all
// under the one given.
inline std::string ManyProcessesJson(int count, const std::string& login = {})
{
    std::string json = R"({"accounts": [{"login": "sa", "password": "torvane", "databases": "*", "sysadmin": true}],
        "databases": [{"id": 1, "name": "master"}],
        "rates": {"logon": 0, "logoff": 0, "block": 0, "unblock": 0, "workers": 0}, "processes": [)";
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about the
    // temporaries of one long sum.
    for (int spid = 51; spid <= 50 + count; ++spid) {
        if (spid > 51)
            json += ',';
        json += R"({"spid": )";
        json += std::to_string(spid);
        json += R"(, "login": ")";
        if (login.empty()) {
            json += "user";
            json += std::to_string(spid);
        } else {
            json += login;
        }
        json += R"(", "host": "H", "database": "master", "program": "prog)";
        json += std::to_string(spid);
        json += R"("})";
    }
    json += "]}";
    return json;
}

// Whether every row the pair's right view shows holds expected(row) in col (blanks
// around it aside); names the first row that does not.
inline bool RowsInViewHold(const TGridPair& pair, int col, const std::function<QString(int row)>& expected)
{
    const QTableView* view = pair.Right();
    const int first = view->rowAt(0) + 1;
    const int last = view->rowAt(view->viewport()->height() - 1) + 1;
    if (first < 1 || last < first)
        return false;
    for (int row = first; row <= last; ++row) {
        const QString text = pair.Model()->CellText(col, row).trimmed();
        if (text != expected(row)) {
            qWarning("row %d holds \"%s\", not \"%s\"", row, qPrintable(text), qPrintable(expected(row)));
            return false;
        }
    }
    return true;
}
