/*
 * Sets up the button as a checkable push button that is not made the dialog's default.
 */
#include "CTwoStateButton.h"

CTwoStateButton::CTwoStateButton(QWidget* pParent) : QPushButton(pParent) {
    setCheckable(true);
    // Without this, a focused button could become the dialog's default and be clicked by Enter.
    setAutoDefault(false);
}
