#pragma once
// A push-like two-state button that never changes state by itself: a click is only reported
// (clicked()), and the program sets the button down or up once the switch it asked for has
// succeeded. Thread rules: GUI thread only, like every widget.

#include <QPushButton>

class CTwoStateButton : public QPushButton {
    Q_OBJECT
public:
    explicit CTwoStateButton(QWidget* pParent = nullptr);

protected:
    // A click would toggle the state here; the program does that instead.
    void nextCheckState() override {}
};
