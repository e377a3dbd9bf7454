#pragma once

#include <QColor>
#include <QPalette>

// The application's fixed palette. Every view takes its colours from here by
// name; none is configurable.
namespace NSColorAdditions {

QColor quorvaneBlueColor();
QColor paperBackgroundColor();
QColor paperSelectionColor();
QColor darkNoteTextColor();
QColor darkerNoteTextColor();
QColor archivedNoteTextColor();
QColor linkedNoteTextColor();
QColor lightNoteTextColor();
QColor lightNoteTextHighlightedColor();
QColor lightNoteTextShadowColor();
QColor highlightedNoteTextColor();
QColor searchPlaceholderTextColor();

// The palette of everything drawn on the paper background: every background
// role is paper, and every text role is paired with it, so that no desktop
// palette (a dark theme's near-white text) meets the fixed paper. The editor's
// selection stands out from the paper and keeps its text readable.
QPalette paperPalette();

} // namespace NSColorAdditions
