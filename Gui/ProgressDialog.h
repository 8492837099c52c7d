// ProgressDialog: the message box's sibling for long operations: the same
// centred text above two progress bars and an optional "Abort" button. The
// editor shows one titled "Building map" while it compiles a map.
//
// The owner builds it once and keeps it: it shows it as a modal while an
// operation runs, feeds text and bars from its progress queue and hides it
// again. "Abort" fires OnResult with 1 and only takes the dialog off the
// modal stack; the dialog is never deleted by it. Main thread only.
#pragma once

#include "Gui/MessageBox.h"

#include <cstdint>

class ProgressBar;

enum ProgressDialogFlags : int32_t {
    kProgressDialogAbort = 0x1,
};

class ProgressDialog : public MessageBox {
public:
    explicit ProgressDialog(int32_t buttonFlags);

    ~ProgressDialog() override;

    // Bit 1 of mask sets the first bar, bit 2 the second. [Units: percent]
    void SetProgress(float first, float second, int32_t mask);
    void SetRedrawInterval(float seconds);
    ProgressDialog* SetButtons(int32_t buttonFlags);

    ProgressBar* firstBar;
    ProgressBar* secondBar;
};
