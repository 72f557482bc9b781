/*
 * Lays out widgets sized in Windows-style dialog units: one horizontal unit is a quarter of the
 * font's average letter width, and one vertical unit is an eighth of its height.
 */
#include "DialogUnits.h"

#include <QFontMetrics>
#include <QWidget>

QFont DialogFont() {
    QFont font;
    // The families are tried in this order, ending with a generic sans serif.
    font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                      QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Sans Serif")});
    font.setPointSize(8);
    return font;
}

SDialogBaseUnits DialogBaseUnits(const QFont& font) {
    // The platform's rule: the average width of the 52 Latin letters, rounded, and the height.
    const QFontMetrics fm(font);
    const int nAlphabet = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    SDialogBaseUnits base;
    // (w/26 + 1)/2 is w/52 rounded. For example, w=338 gives 13, then (13+1)/2 = 7, which is 6.5
    // rounded up.
    base.nX = (nAlphabet / 26 + 1) / 2;
    base.nY = fm.height();
    return base;
}

namespace {
// The product is kept in 64 bits so it cannot overflow, and the result is rounded half away from
// zero. For example, 100 units at nX=6 give 600/4 = 150 pixels.
int MulDivRound(int n, int nMul, int nDiv) {
    const long long v = static_cast<long long>(n) * nMul;
    return static_cast<int>((v >= 0 ? v + nDiv / 2 : v - nDiv / 2) / nDiv);
}
}  // namespace

QRect DialogUnitsToPixels(const QRect& rcUnits, const SDialogBaseUnits& base) {
    return QRect(MulDivRound(rcUnits.x(), base.nX, 4), MulDivRound(rcUnits.y(), base.nY, 8),
                 MulDivRound(rcUnits.width(), base.nX, 4),
                 MulDivRound(rcUnits.height(), base.nY, 8));
}

// The form's current size and each direct child's geometry are read as dialog units and rescaled
// to pixels. A second call would scale them again, so each form goes through this once.
void ApplyDialogUnits(QWidget* pForm) {
    const SDialogBaseUnits base = DialogBaseUnits(DialogFont());
    const QRect rcForm = DialogUnitsToPixels(QRect(QPoint(0, 0), pForm->size()), base);
    pForm->setFont(DialogFont());
    pForm->setFixedSize(rcForm.size());
    for (QWidget* pChild : pForm->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        pChild->setGeometry(DialogUnitsToPixels(pChild->geometry(), base));
        SetChildFont(pChild);
    }
}

// Repaints the control so the new font shows at once.
void SetChildFont(QWidget* pControl) {
    pControl->setFont(DialogFont());
    pControl->update();
}
