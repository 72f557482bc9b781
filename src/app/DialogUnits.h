#pragma once
// Layouts in res/*.ui give every geometry in dialog units: a quarter of the dialog font's
// average character width across, an eighth of its height down. These helpers turn a form built
// from such a layout into pixels, so the window keeps its proportions with any font.
//
// Thread rules: GUI thread only.

#include <QFont>
#include <QRect>

class QWidget;

// The font of both layouts and of their controls (8 point, a Japanese Gothic face first so that
// Latin and Japanese captions share one face; fontconfig falls back for anything else).
QFont DialogFont();

struct SDialogBaseUnits {
    int nX = 0;  // pixels per 4 horizontal dialog units
    int nY = 0;  // pixels per 8 vertical dialog units
};

SDialogBaseUnits DialogBaseUnits(const QFont& font);
// Rounds to the nearest pixel, as the platform's conversion of dialog templates does.
QRect DialogUnitsToPixels(const QRect& rcUnits, const SDialogBaseUnits& base);

// Converts the form's own size and every direct child's geometry from dialog units to pixels,
// fixes the form's size and gives every child the dialog font (SetChildFont).
void ApplyDialogUnits(QWidget* pForm);

// Gives one control the dialog font and redraws it.
void SetChildFont(QWidget* pControl);
