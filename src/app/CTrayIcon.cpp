/*
 * Wraps a system tray icon with a two-item context menu, turning a double click or the first item
 * into restoreRequested() and the last item into quitRequested().
 */
#include "CTrayIcon.h"

#include "AppStrings.h"
#include "UiTranslation.h"

CTrayIcon::CTrayIcon(const QIcon& icon, const QString& szTip, QObject* pParent)
    : QObject(pParent), m_icon(icon) {
    m_icon.setToolTip(szTip);
    // The menu items emit the signals directly; the menu is a member and lives as long as the icon
    // that refers to it.
    m_menu.addAction(UiText(IDS_TRAY_SHOW), this, &CTrayIcon::restoreRequested);
    m_menu.addSeparator();
    m_menu.addAction(UiText(IDS_TRAY_QUIT), this, &CTrayIcon::quitRequested);
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, &CTrayIcon::OnActivated);
}

bool CTrayIcon::IsAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void CTrayIcon::Add() {
    m_icon.show();
}

void CTrayIcon::Remove() {
    m_icon.hide();
}

// Every other activation reason, including a single click, is ignored.
void CTrayIcon::OnActivated(QSystemTrayIcon::ActivationReason eReason) {
    if (eReason == QSystemTrayIcon::DoubleClick) {
        emit restoreRequested();
    }
}
