/*
 * Routes every message box through one replaceable function. ShowMessageBox calls the installed
 * function when one is set, and otherwise builds a modal QMessageBox with an Ok button.
 * SetMessageBoxFunction swaps that function and returns the previous one.
 */
#include "MessageBox.h"

#include <QMessageBox>
#include <utility>

namespace {

// The function-local static is built on first use, whatever the static initialisation order, and
// stays empty until a function is set.
MessageBoxFunction& CurrentFunction() {
    static MessageBoxFunction s_fn;
    return s_fn;
}

QMessageBox::Icon ToQtIcon(EMessageIcon eIcon) {
    switch (eIcon) {
        case EMessageIcon::Error:
            return QMessageBox::Critical;
        case EMessageIcon::Warning:
            return QMessageBox::Warning;
        case EMessageIcon::Information:
            break;
    }
    return QMessageBox::Information;
}

}  // namespace

void ShowMessageBox(QWidget* pOwner, EMessageIcon eIcon, const QString& szCaption,
                    const QString& szText) {
    if (const MessageBoxFunction& fn = CurrentFunction()) {
        fn(pOwner, eIcon, szCaption, szText);
        return;
    }
    QMessageBox box(ToQtIcon(eIcon), szCaption, szText, QMessageBox::Ok, pOwner);
    box.exec();
}

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction fn) {
    return std::exchange(CurrentFunction(), std::move(fn));
}
