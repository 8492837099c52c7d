// ColorPicker: drawing and the dialog it opens.
#include "Gui/ColorPicker.h"

#include "Core/Containers/RefCounted.h"
#include "Gui/ColorPickerDialog.h"
#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Render/CommandBuffer.h"

ColorPicker::ColorPicker() : Widget(nullptr), color(0xFFFFFFFFu)
{
    className = Name::FromCStr("ColorPicker");
}

ColorPicker::~ColorPicker() {}

void ColorPicker::SetColor(uint32_t newColor)
{
    color = newColor;
    Invalidate();
}

void ColorPicker::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    context->BindGuiProgram(cb);
    const Image::Color black{0, 0, 0, 255};
    const Image::Color fill{PackedRed(color), PackedGreen(color), PackedBlue(color), PackedAlpha(color)};
    DrawFrameRect(cb, GetScreenRect(), black, black, black, black, fill, 0);
}

ColorPickerDialog* ColorPicker::OpenDialog()
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return nullptr;
    ColorPickerDialog* dialog = new ColorPickerDialog();
    context->GetRoot()->AddChild(dialog, 0.0f, -1);
    dialog->SetSize(640, 480);
    dialog->SetPosition(100, 100);
    dialog->SetColor(color);
    dialog->SetColor(color);
    // The reference keeps the picker's memory while the dialog lives; a
    // picker its owner removed meanwhile is no longer in a tree with a
    // context and takes nothing.
    RefPtr<ColorPicker> picker(this);
    dialog->OnOk = Delegate<void(ColorPickerDialog*)>::FromLambda([picker](ColorPickerDialog* from) {
        if (!picker->GetGuiContext())
            return;
        picker->color = from->color;
        picker->Invalidate();
        picker->OnChange(picker.Get());
    });
    context->AddModal(dialog);
    return dialog;
}

void ColorPicker::OnMouseButton(int32_t button, bool down)
{
    if (button != 1)
        return;
    if (!TrackClick(down))
        return;
    PlaySkinSound(kElementButtonClick);
    OpenDialog();
}
