#pragma once
// Puts a recorder in place of the modal message box for its lifetime.

#include <QString>
#include <QWidget>
#include <vector>

#include "MessageBox.h"

struct SRecordedBox {
    bool bOwned;  // the box had an owner window
    EMessageIcon eIcon;
    QString szCaption;
    QString szText;
};

class CMessageRecorder {
public:
    CMessageRecorder() {
        m_fnOld = SetMessageBoxFunction([this](QWidget* pOwner, EMessageIcon eIcon,
                                               const QString& szCaption, const QString& szText) {
            m_aBoxes.push_back({pOwner != nullptr, eIcon, szCaption, szText});
        });
    }
    ~CMessageRecorder() { SetMessageBoxFunction(m_fnOld); }

    std::vector<SRecordedBox> m_aBoxes;

private:
    MessageBoxFunction m_fnOld;
};
