// The option dialogs of the editor's asset imports: one per kind (texture,
// audio, font, OBJ scale), each a column of labelled edits and check boxes
// over the settings of AssetImport.h with their defaults, and an "Ok" and a
// "Cancel" button. Ok runs OnOk and then ends the modal state, so the
// handler reads the settings while the dialog still exists; Cancel runs
// OnCancel (usually unbound) and ends it. The GUI deletes the dialog when its
// modal state ends.
//
// A numeric edit parses its text on every change; text that is no number
// puts the default back into the setting and into the edit ("%f" for
// floats, "%d" for whole numbers). Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Gui/Dialog.h"
#include "Zembra2/app/AssetImport.h"

#include <cstdint>

class Button;
class CheckBox;
class Edit;
class HorzLayout;
class VertLayout;

class ImportOptionsDialog : public Dialog {
public:
    explicit ImportOptionsDialog(const String& title);
    void SetSize(int32_t w, int32_t h) override;

    // Rows, added top to bottom above the buttons.
    CheckBox* AddCheck(const char* label, bool* setting);
    // text is the edit's first text, the default written as the user sees it.
    Edit* AddFloatEdit(const char* label, float* setting, float initial, const char* text);
    Edit* AddIntEdit(const char* label, int32_t* setting, int32_t initial);
    Edit* AddTextEdit(const char* label, String* setting);
    HorzLayout* AddRow();

    void PressOk();
    void PressCancel();

    Delegate<void()> OnOk;
    Delegate<void()> OnCancel;
    VertLayout* column;
    HorzLayout* buttonRow;
    Button* okButton;
    Button* cancelButton;
    Array<Edit*> edits;            // in row order
    Array<CheckBox*> checkBoxes;   // in row order

private:
    void FinishButtons();
    friend class ImportTextureDialog;
    friend class ImportAudioDialog;
    friend class ImportFontDialog;
    friend class ImportScaleDialog;
};

// "Import texture: <file name>".
class ImportTextureDialog : public ImportOptionsDialog {
public:
    explicit ImportTextureDialog(const String& fileName);
    TextureImportSettings settings;
};

// "Import audio: <file name>"; three buttons choose 6, 7 or 8 bits.
class ImportAudioDialog : public ImportOptionsDialog {
public:
    explicit ImportAudioDialog(const String& fileName);
    void ChooseBits(int32_t index);
    AudioImportSettings settings;
    Button* bitButtons[3];
};

// "Import font: <file name>"; "SDF" disables "Subpixel" while it is on.
class ImportFontDialog : public ImportOptionsDialog {
public:
    explicit ImportFontDialog(const String& fileName);
    FontImportSettings settings;
    CheckBox* subpixelBox;
};

// "Import scale:", the OBJ import's options.
class ImportScaleDialog : public ImportOptionsDialog {
public:
    ImportScaleDialog();
    ObjImportSettings settings;
};
