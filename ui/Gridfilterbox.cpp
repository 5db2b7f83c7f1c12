#include "ui/Gridfilterbox.h"

#include <QKeyEvent>

TGridFilterBox::TGridFilterBox(const QString& placeholder, QWidget* parent) : QLineEdit(parent)
{
    setPlaceholderText(placeholder);
    setClearButtonEnabled(true);
    FollowTextColour();
}

void TGridFilterBox::FollowTextColour()
{
    QPalette colours = palette();
    QColor hint = colours.color(QPalette::Active, QPalette::Text);
    hint.setAlpha(128);
    if (colours.color(QPalette::Active, QPalette::PlaceholderText) == hint)
        return;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::PlaceholderText, hint);
    setPalette(colours);
}

void TGridFilterBox::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        FollowTextColour();
}

void TGridFilterBox::Focus()
{
    setFocus(Qt::ShortcutFocusReason);
    selectAll();
}

void TGridFilterBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
        clear();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
