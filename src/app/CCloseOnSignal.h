#pragma once
// SIGTERM and SIGINT close the window exactly as its close box does. The signal handler only
// writes one byte to a pipe (async-signal-safe); the GUI thread reads it and closes the window.
//
// Thread rules: build it on the GUI thread, one instance per process.

#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

class CCloseOnSignal : public QObject {
    Q_OBJECT
public:
    explicit CCloseOnSignal(QWidget* pWindow);
    ~CCloseOnSignal() override;

private:
    void OnSignal();

    QPointer<QWidget> m_pWindow;
    QSocketNotifier* m_pNotifier = nullptr;
};
