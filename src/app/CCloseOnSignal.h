#pragma once
// SIGTERM and SIGINT close the window exactly as its close box does (or, without a window, run
// the given action). The signal handler only writes one byte to a pipe (async-signal-safe); the
// GUI thread reads it and closes the window.
//
// Thread rules: build it on the GUI thread, one instance per process.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

class QSocketNotifier;

class CCloseOnSignal : public QObject {
    Q_OBJECT
public:
    explicit CCloseOnSignal(QWidget* pWindow);
    explicit CCloseOnSignal(std::function<void()> fnOnSignal);
    ~CCloseOnSignal() override;

private:
    void OnSignal();

    std::function<void()> m_fnOnSignal;
    QSocketNotifier* m_pNotifier = nullptr;
};
