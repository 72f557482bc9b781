#pragma once
// Every message box of the window and the dialog goes through ShowMessageBox, so that tests can
// put a recorder in place of the modal box (SetMessageBoxFunction) and drive the real controls.
// Thread rules: GUI thread only.

#include <QString>
#include <functional>

#include "MainWindowLink.h"

class QWidget;

// pOwner may be null (a box with no owner window). Returns when the box has been dismissed.
using MessageBoxFunction = std::function<void(QWidget* pOwner, EMessageIcon eIcon,
                                              const QString& szCaption, const QString& szText)>;

void ShowMessageBox(QWidget* pOwner, EMessageIcon eIcon, const QString& szCaption,
                    const QString& szText);

// Replaces the modal box; an empty function restores it. Returns the one replaced.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction fn);
