#pragma once
// A push-to-talk key that works while another program has the focus. On X11 the key is grabbed
// on the root window through a connection of its own (its events arrive through a socket
// notifier on the GUI thread). pressed() comes once when the key goes down, released() when it
// comes up, however long it is held: the X server's auto-repeat is asked to send presses only
// (detectable auto-repeat); where the server cannot, a release followed by a press with the
// same time stamp is a repeat and is dropped (the release waits a moment for its press).
//
// Thread rules: GUI thread only.

#include <QKeySequence>
#include <QObject>
#include <QTimer>
#include <memory>

class QSocketNotifier;

class CGlobalHotkey : public QObject {
    Q_OBJECT
public:
    CGlobalHotkey();
    ~CGlobalHotkey() override;

    enum class ERepeat { Detectable, PairedOnly };
    // Grabs the key (its first combination) on the X display named by DISPLAY. 0 ok, -1 no
    // display, -2 a key without an X keysym or none at all, -3 another program holds the key.
    // PairedOnly leaves the server's auto-repeat as it is, as on a server without detectable
    // auto-repeat.
    int StartX11(const QKeySequence& key, ERepeat eRepeat = ERepeat::Detectable);
    // Releases the key; nothing happens when none is grabbed.
    void Stop();
    bool IsActive() const { return m_pDisplay != nullptr; }

signals:
    void pressed();
    void released();

private:
    void OnX11Events();
    void OnKeyPress(unsigned long nTime);
    void OnKeyRelease(unsigned long nTime);
    void EndHold();

    void* m_pDisplay = nullptr;  // Display*: the X headers stay out of this header
    unsigned m_nKeyCode = 0;
    unsigned m_nModifiers = 0;
    bool m_bDown = false;
    bool m_bPairRepeats = false;       // the server sends a release before each repeat
    unsigned long m_nReleaseTime = 0;  // X time of a release waiting for its repeat
    QTimer m_releaseWait;              // single shot: no repeat came, the key is up
    std::unique_ptr<QSocketNotifier> m_pNotifier;
};

// The ONAIR switch a hotkey drives. Hold: ONAIR while the key is held. Toggle: each press
// switches ONAIR, as a click on the button does. Settings: PttKey (a key sequence in Qt's
// portable text, e.g. "F9" or "Ctrl+Space"; empty: no hotkey), PttMode (0 hold, 1 toggle).
enum class EPttMode { Hold = 0, Toggle = 1 };
