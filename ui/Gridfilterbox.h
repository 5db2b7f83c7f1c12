#pragma once
// The filter box over a process list or a summary: the text typed keeps only the rows
// that contain it; Escape clears it.

#include <QLineEdit>

class TGridFilterBox : public QLineEdit
{
    Q_OBJECT

public:
    explicit TGridFilterBox(const QString& placeholder, QWidget* parent = nullptr);

    // Ctrl+F: the box takes the focus with its text selected.
    void Focus();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The hint in an empty box is the palette's text, half transparent: some desktop
    // colour schemes give a placeholder colour that is dark on their dark fields.
    void FollowTextColour();
};
