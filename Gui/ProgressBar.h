// ProgressBar: a percentage bar with the value printed in its middle, used
// by the progress dialog and the editor. Changes below a hundredth of a
// percent do not redraw; with a redraw interval, frequent changes redraw at
// most once per interval. The value is not clamped. Main thread only.
#pragma once

#include "Gui/Widget.h"

class ProgressBar : public Widget {
public:
    ProgressBar();

    ~ProgressBar() override;
    void Draw(CommandBuffer* cb) override;
    void OnUpdate(float seconds) override;
    float NextUpdateDue() override;

    void SetValue(float percent);
    void SetRedrawInterval(float seconds) { redrawInterval = seconds; }

    float value;           // [Units: percent]
    float redrawInterval;  // [Units: seconds]
    float redrawCountdown;
};
