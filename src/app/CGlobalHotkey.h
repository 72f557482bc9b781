#pragma once
// A push-to-talk key that works while another program has the focus. On X11 the key is grabbed
// on the root window through a connection of its own (its events arrive through a socket
// notifier on the GUI thread). pressed() comes once when the key goes down (auto-repeat is
// ignored), released() when it comes up.
//
// Thread rules: GUI thread only.

#include <QKeySequence>
#include <QObject>
#include <memory>

class QSocketNotifier;

class CGlobalHotkey : public QObject {
    Q_OBJECT
public:
    CGlobalHotkey();
    ~CGlobalHotkey() override;

    // Grabs the key (its first combination) on the X display named by DISPLAY. 0 ok, -1 no
    // display, -2 a key without an X keysym or none at all, -3 another program holds the key.
    int StartX11(const QKeySequence& key);
    // Releases the key; nothing happens when none is grabbed.
    void Stop();
    bool IsActive() const { return m_pDisplay != nullptr; }

signals:
    void pressed();
    void released();

private:
    void OnX11Events();

    void* m_pDisplay = nullptr;  // Display*: the X headers stay out of this header
    unsigned m_nKeyCode = 0;
    unsigned m_nModifiers = 0;
    bool m_bDown = false;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
};

// The ONAIR switch a hotkey drives. Hold: ONAIR while the key is held. Toggle: each press
// switches ONAIR, as a click on the button does. Settings: PttKey (a key sequence in Qt's
// portable text, e.g. "F9" or "Ctrl+Space"; empty: no hotkey), PttMode (0 hold, 1 toggle).
enum class EPttMode { Hold = 0, Toggle = 1 };
