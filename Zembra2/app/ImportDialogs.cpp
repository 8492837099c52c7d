// The import option dialogs: rows, number parsing and the two buttons.
#include "Zembra2/app/ImportDialogs.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Lex/NumberLexer.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/MessageBox.h"

// Builds option dialogs in which each widget's handler holds a pointer to one setting and writes
// to it as the user edits, so there is no separate step that gathers values on Ok. A derived
// constructor adds its rows in display order and then calls FinishButtons, which closes the column
// with the button row. The settings live in the derived dialog, so whoever handles OnOk must read
// or copy them before the dialog goes away. Cancel does not roll the settings back; it just calls
// the other delegate.
static constexpr float kRowHeight = -24.0f;

ImportOptionsDialog::ImportOptionsDialog(const String& title)
    : Dialog(), column(nullptr), buttonRow(nullptr), okButton(nullptr), cancelButton(nullptr)
{
    SetTitle(title);
    SetStyle(kDialogResizable | kDialogMovable);
    // With this flag, closing the modal state can delete the dialog, which is why PressOk and
    // PressCancel hold a reference.
    flags |= kWidgetDeleteOnModalClose;
    column = new VertLayout(4, 4);
    body->AddChild(column, 0.0f, -1);
}

void ImportOptionsDialog::SetSize(int32_t w, int32_t h) { MessageBox::SizeWithColumn(this, column, w, h); }

HorzLayout* ImportOptionsDialog::AddRow()
{
    HorzLayout* row = new HorzLayout(4, 0);
    column->AddChild(row, kRowHeight, -1);
    return row;
}

static void AddLabel(HorzLayout* row, const char* text)
{
    Label* label = new Label();
    label->SetTextCStr(text);
    label->SetTextAlign(kWidgetAlignCentreY);
    label->SetColor(0xff000000u);
    row->AddChild(label, 1.0f, -1);
}

// The box starts from the value already in the setting, unlike the numeric edits, which overwrite
// it. The handler keeps the raw pointer, so the setting must live as long as the box.
CheckBox* ImportOptionsDialog::AddCheck(const char* label, bool* setting)
{
    CheckBox* box = new CheckBox();
    box->SetText(label);
    box->SetChecked(*setting);
    box->OnChange = Delegate<void(CheckBox*, bool)>::FromLambda([setting](CheckBox*, bool on) { *setting = on; });
    AddRow()->AddChild(box, 1.0f, -1);
    checkBoxes.Add(box);
    return box;
}

// The text is set before the caller attaches OnChange, so filling in the default does not run the
// handler.
static Edit* AddEditRow(ImportOptionsDialog* dialog, const char* label, const String& text)
{
    HorzLayout* row = dialog->AddRow();
    AddLabel(row, label);
    Edit* edit = new Edit();
    edit->SetText(text);
    row->AddChild(edit, 2.0f, -1);
    dialog->edits.Add(edit);
    return edit;
}

// The setting takes initial at once, whatever it held before. text is only the first display and
// should spell the same number: the alpha row opens as "0.5", but after a failed parse it shows
// "0.500000", because the handler prints with "%f".
Edit* ImportOptionsDialog::AddFloatEdit(const char* label, float* setting, float initial, const char* text)
{
    *setting = initial;
    Edit* edit = AddEditRow(this, label, String::StringFromCStr(text));
    // The default is the value the dialog opened with.
    edit->OnChange = Delegate<void(Edit*)>::FromLambda([setting, initial](Edit* e) {
        MemoryStream text(e->text.CStr(), e->text.Length());
        const char* error = nullptr;
        float value = ReadFloat(&text, &error);
        if (!error) {
            *setting = value;
            return;
        }
        *setting = initial;
        e->SetText(String::Printf("%f", double(initial)));
    });
    return edit;
}

// One value serves as setting, first text and fallback, so no separate text is needed: 32 shows as
// "32" both at the start and after a bad entry.
Edit* ImportOptionsDialog::AddIntEdit(const char* label, int32_t* setting, int32_t initial)
{
    *setting = initial;
    Edit* edit = AddEditRow(this, label, String::Printf("%d", initial));
    edit->OnChange = Delegate<void(Edit*)>::FromLambda([setting, initial](Edit* e) {
        MemoryStream text(e->text.CStr(), e->text.Length());
        const char* error = nullptr;
        int32_t value = ReadInt(&text, &error);
        if (!error) {
            *setting = value;
            return;
        }
        *setting = initial;
        e->SetText(String::Printf("%d", initial));
    });
    return edit;
}

// Any text is accepted and copied on each change, so there is no fallback; the first text is what
// the setting already holds.
Edit* ImportOptionsDialog::AddTextEdit(const char* label, String* setting)
{
    Edit* edit = AddEditRow(this, label, *setting);
    edit->OnChange = Delegate<void(Edit*)>::FromLambda([setting](Edit* e) { *setting = e->text; });
    return edit;
}

// Must be the last call of a derived constructor: rows are appended to the column, so one added
// later would land below the buttons.
void ImportOptionsDialog::FinishButtons()
{
    column->AddChild(MessageBox::MakeSpacer(), 1.0f, -1);
    buttonRow = AddRow();
    buttonRow->AddChild(MessageBox::MakeSpacer(), 1.0f, -1);
    okButton = new Button();
    okButton->SetText("Ok");
    // The join flags on the two buttons face each other, so their order in the row matters.
    okButton->flags |= kWidgetJoinRight;
    okButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { PressOk(); });
    buttonRow->AddChild(okButton, 1.0f, -1);
    cancelButton = new Button();
    cancelButton->SetText("Cancel");
    cancelButton->flags |= kWidgetJoinLeft;
    cancelButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { PressCancel(); });
    buttonRow->AddChild(cancelButton, 1.0f, -1);
    buttonRow->AddChild(MessageBox::MakeSpacer(), 1.0f, -1);
}

void ImportOptionsDialog::PressOk()
{
    // Keeps the dialog alive until this method returns, even if the handler or CloseModal drops
    // the last other reference.
    RefPtr<Widget> hold = this;
    OnOk();
    CloseModal();
}

void ImportOptionsDialog::PressCancel()
{
    RefPtr<Widget> hold = this;
    OnCancel();
    CloseModal();
}

// The file name goes in as an argument of the format, so a percent sign in it stays plain text.
ImportTextureDialog::ImportTextureDialog(const String& fileName)
    : ImportOptionsDialog(String::Printf("Import texture: %s", fileName.CStr()))
{
    TextureImportSettings& s = settings;
    AddFloatEdit("Alpha ref:", &s.alphaRef, 0.5f, "0.5");
    AddCheck("Perceptual color error", &s.perceptual);
    AddCheck("Assume sRGB", &s.srgb);
    AddCheck("Fill alpha color", &s.fillAlphaColor);
    AddCheck("Premultiply alpha", &s.premultiply);
    AddCheck("Generate mipmaps", &s.mipmaps);
    AddCheck("Alpha tested (maintain coverage for mips)", &s.alphaTested);
    FinishButtons();
}

ImportAudioDialog::ImportAudioDialog(const String& fileName)
    : ImportOptionsDialog(String::Printf("Import audio: %s", fileName.CStr())), bitButtons{}
{
    AddCheck("Ultra compression (very slow)", &settings.ultra);
    AddCheck("Disable ATH (HQ but bigger)", &settings.disableAth);
    HorzLayout* row = AddRow();
    static const char* const kLabels[3] = { "6 bits (default)", "7 bits (hq)", "8 bits (uhq)" };
    for (int32_t i = 0; i < 3; i++) {
        bitButtons[i] = new Button();
        bitButtons[i]->SetText(kLabels[i]);
        bitButtons[i]->OnClick = Delegate<void(Button*)>::FromLambda([this, i](Button*) { ChooseBits(i); });
        row->AddChild(bitButtons[i], 1.0f, -1);
    }
    // Called after the loop because ChooseBits touches all three buttons. It maps the stored bits
    // to a button: 6 gives 0, 7 gives 1 and 8 gives 2.
    ChooseBits(settings.quantizerBits - 6);
    FinishButtons();
}

// Works as a radio group: exactly one button is checked for an index of 0 to 2, and index 2 stores
// 8 bits. The index is not range checked.
void ImportAudioDialog::ChooseBits(int32_t index)
{
    for (int32_t i = 0; i < 3; i++)
        bitButtons[i]->SetChecked(i == index);
    settings.quantizerBits = 6 + index;
}

ImportFontDialog::ImportFontDialog(const String& fileName)
    : ImportOptionsDialog(String::Printf("Import font: %s", fileName.CStr())), subpixelBox(nullptr)
{
    FontImportSettings& s = settings;
    AddIntEdit("Pixel height:", &s.pixelHeight, 32);
    AddFloatEdit("Gamma:", &s.gamma, 1.0f, "1");
    subpixelBox = AddCheck("Subpixel (store more information in font color)", &s.subpixel);
    CheckBox* sdf = AddCheck("SDF", &s.sdf);
    // This replaces the handler AddCheck installed, so it has to store the setting itself.
    // Disabling the subpixel box leaves settings.subpixel as it was, and the box gets its old
    // state back when SDF is turned off.
    sdf->OnChange = Delegate<void(CheckBox*, bool)>::FromLambda([this](CheckBox*, bool on) {
        settings.sdf = on;
        if (on)
            subpixelBox->flags |= kWidgetDisabled;
        else
            subpixelBox->flags &= ~uint32_t(kWidgetDisabled);
    });
    AddCheck("Overfit (bigger, goes beyond desired height)", &s.overfit);
    AddCheck("Ultra compression (very slow)", &s.ultra);
    AddCheck("Monospace", &s.monospace);
    AddCheck("Force monospace digits", &s.monospaceDigits);
    AddCheck("Rasterize merged subglyphs (helps some fonts)", &s.mergedSubglyphs);
    FinishButtons();
}

ImportScaleDialog::ImportScaleDialog() : ImportOptionsDialog(String::StringFromCStr("Import scale:"))
{
    AddFloatEdit("Scale:", &settings.scale, 1.0f, "1.0");
    // Only the choice is recorded; settings.scale stays as typed, so the reader of the settings
    // has to apply the inversion.
    AddCheck("Invert scale (1/x)", &settings.invertScale);
    AddCheck("Material from group", &settings.materialFromGroup);
    AddTextEdit("Material path prefix:", &settings.materialPrefix);
    FinishButtons();
}
