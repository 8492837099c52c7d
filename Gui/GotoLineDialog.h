// GotoLineDialog: asks for a line number and hands it to its owner through
// OnGoto. Enter reads the text as a signed 32-bit integer (decimal, or with
// 0x, 0b or a leading 0 in hex, binary or octal, as the number reader
// takes it); text that does not start with a number closes the dialog
// without effect. Like the find dialog it is created once, kept by a counted
// reference of its owner and shown many times: showing puts it on the modal
// stack with the focus in the line edit, closing takes it off the root and
// hides it. Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Gui/Dialog.h"

#include <cstdint>

class Edit;
class VertLayout;

class GotoLineDialog : public Dialog {
public:
    GotoLineDialog();

    ~GotoLineDialog() override;
    void OnModalClosed() override;
    void SetSize(int32_t w, int32_t h) override;
    void ShowModal() override;

    void Accept();

    Delegate<void(int32_t)> OnGoto;
    VertLayout* column;
    Edit* lineEdit;
};
