/*
 * Defines the application's fixed colours, each returned as a new QColor built from RGBA
 * fractions. It also defines paperPalette, which combines them into the palette for widgets drawn
 * on the paper background. The palette starts with paper as the button and window colours, then
 * overrides the background, text, placeholder and selection roles.
 */
#include "app/window/NSColorAdditions.h"

namespace NSColorAdditions {

QColor quorvaneBlueColor()
{
    return QColor::fromRgbF(0.173f, 0.694f, 0.745f, 1.0f);
}
QColor paperBackgroundColor()
{
    return QColor::fromRgbF(0.921f, 0.909f, 0.835f, 1.0f);
}
QColor paperSelectionColor()
{
    return QColor::fromRgbF(0.873f, 0.858f, 0.738f, 1.0f);
}
QColor darkNoteTextColor()
{
    return QColor::fromRgbF(0.0f, 0.0f, 0.0f, 1.0f);
}
QColor darkerNoteTextColor()
{
    return QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.9f);
}
QColor archivedNoteTextColor()
{
    return QColor::fromRgbF(0.298f, 0.267f, 0.18f, 0.8f);
}
QColor linkedNoteTextColor()
{
    return QColor::fromRgbF(0.251f, 0.333f, 0.361f, 0.9f);
}
QColor lightNoteTextColor()
{
    return QColor::fromRgbF(0.302f, 0.247f, 0.122f, 0.8f);
}
QColor lightNoteTextHighlightedColor()
{
    return QColor::fromRgbF(0.298f, 0.267f, 0.18f, 1.0f);
}
QColor lightNoteTextShadowColor()
{
    return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.4f);
}
QColor highlightedNoteTextColor()
{
    return QColor::fromRgbF(0.386f, 0.338f, 0.221f, 0.25f);
}
QColor searchPlaceholderTextColor()
{
    return QColor::fromRgbF(0.302f, 0.247f, 0.122f, 0.5f);
}

QPalette paperPalette()
{
    const QColor paper = paperBackgroundColor();
    // Bevels, frames and scroll bars are shaded from the paper too.
    QPalette palette(paper, paper);
    // Base and AlternateBase are set here so list and editor backgrounds are paper, not whatever
    // the two-colour constructor chose for them.
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::AlternateBase})
        palette.setColor(role, paper);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, darkerNoteTextColor());
    palette.setColor(QPalette::PlaceholderText, searchPlaceholderTextColor());
    QColor selection = highlightedNoteTextColor();
    // setAlphaF replaces the alpha rather than scaling it, so the 0.25 of highlightedNoteTextColor
    // becomes 0.5, a fill twice as strong.
    selection.setAlphaF(0.5f);
    palette.setColor(QPalette::Highlight, selection);
    palette.setColor(QPalette::HighlightedText, darkerNoteTextColor());
    // Must run after the earlier text loop, because setColor without a group sets every group,
    // Disabled included. This loop overrides only Disabled, giving disabled text the archived
    // colour.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, archivedNoteTextColor());
    return palette;
}

} // namespace NSColorAdditions
