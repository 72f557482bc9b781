#pragma once
// The notification-area icon of a window hidden by its minimise button. Shown only while the
// window is hidden; a double click, or the first item of its menu (some tray hosts deliver no
// double click), asks for the window back. A single click does nothing.
//
// Thread rules: GUI thread only.

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class CTrayIcon : public QObject {
    Q_OBJECT
public:
    CTrayIcon(const QIcon& icon, const QString& szTip, QObject* pParent = nullptr);

    // Whether the desktop has a tray host now; without one a hidden window could not come back.
    static bool IsAvailable();

    void Add();
    void Remove();
    bool IsShown() const { return m_icon.isVisible(); }

    QSystemTrayIcon& Icon() { return m_icon; }
    QMenu& Menu() { return m_menu; }

signals:
    void restoreRequested();
    void quitRequested();

private:
    void OnActivated(QSystemTrayIcon::ActivationReason eReason);

    QMenu m_menu;
    QSystemTrayIcon m_icon;
};
