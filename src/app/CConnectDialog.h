#pragma once
// The connection settings dialog: remote host and port, the fixed local port, the secure code
// (PIN), secure mode's passphrase (masked), the user name, the server role, the codec of the
// voice sent (ADPCM, MP3 or Opus), and the public-address query.
//
// OK checks the entries in a fixed order and refuses at the first bad one with a message box,
// leaving the dialog open and nothing changed; otherwise it applies them at once (remote
// address, secure code and passphrase, the socket thread restarted on the new local port, name,
// role, codec) and saves RemoteHost, SocketBind and Passphrase; the push-to-talk key and the
// sound devices are saved too. Cancel changes nothing.
//
// Thread rules: GUI thread only.

#include <QDialog>
#include <QKeySequence>
#include <cstdint>
#include <memory>
#include <string>

class IAppCore;
namespace Ui {
class CConnectDialogForm;
}

class CConnectDialog : public QDialog {
    Q_OBJECT
public:
    CConnectDialog(IAppCore& core, QWidget* pOwner);
    ~CConnectDialog() override;

    // True when the entries were accepted and applied, false when a message box refused them.
    bool ConnectDlgApply();
    // Asks the address-echo host for the public address on a worker thread; the answer is
    // copied and shown once it is there (the button is disabled meanwhile).
    void QueryPublicAddress();

    // A few lines above the groups: what to enter, on the very first start.
    void ShowWelcome(const QString& szText);

    void accept() override;

protected:
    // In the push-to-talk field Esc cancels the dialog and Backspace or Delete empty the field:
    // those keys are never taken as the push-to-talk key.
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void ConnectDlgInit();
    // Lists the sound devices again when one came or went since the last listing.
    void RefreshDevices();
    // pszReach: how others reach this copy, empty when unknown.
    void ShowPublicAddress(const std::string& szAnswerCp932, const char* pszReach);

    IAppCore& m_core;
    std::unique_ptr<Ui::CConnectDialogForm> m_pUi;
    std::string m_szLoadedPassphrase;  // as the settings hold it, to keep it when untouched
    QKeySequence m_warnedKey;          // a typing key the user was warned about at the last OK
    uint32_t m_nDeviceGeneration = 0;  // the backend's device lists as last shown
};

// Reads a number as the dialog's boxes take it: decimal digits with optional spaces around
// them, at most 32 bits. False for anything else (empty, a sign, other characters).
bool ReadUnsignedEntry(const QString& szText, uint32_t& nValue);
