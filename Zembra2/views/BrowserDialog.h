// BrowserDialog: the floating dialog shape shared by the editor's asset
// browsers (materials, models, particle effects, sounds, reverbs) and the
// plain name lists (tags, classes). A browser shows items, narrows them with
// a filter text and hands every decision to its owner through three
// delegates; it never changes the map or the assets itself. The delegates
// stay unbound (Delegate::IsBound false) until the owner binds them, so a
// browser can tell an owner that wants picks from one that does not.
//
// Layout: the dialog body holds one VertLayout (spacing 4, margin 4) with the
// browser's content rows (weight 1) and, last, the 24-pixel filter row:
// "Filter:", the filter Edit, an optional Reload button and a 24-pixel
// spacer. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"
#include "Gui/Dialog.h"

#include <cstdint>

class Button;
class Edit;
class Label;
class ListBox;
class VertLayout;

namespace Engine {
struct Material;
}

// What a browser hands its owner: the item's text, the material (material
// browser only) and where the item's definition was read (file empty when
// the browser does not know it; line and column as the parser kept them).
struct BrowserItem {
    String text;
    Engine::Material* material = nullptr;
    String file;
    int32_t column = 0;
    int32_t line = 0;
};

class BrowserDialog : public Dialog {
public:
    static constexpr uint32_t kBrowserStyle = kDialogResizable | kDialogMovable;

    BrowserDialog();
    ~BrowserDialog() override;
    // Dialog::SetSize (at least 128 each way, 24-pixel title bar), then the
    // body layout takes the body's scrolled rectangle and lays out.
    void SetSize(int32_t w, int32_t h) override;

    void FocusFilter();
    // Escape while the browser is the top modal widget (a picker) and shows
    // its close button does what that button does: OnClose.
    bool OnEvent(const InputEvent& event) override;

    // The user chose an item (list browsers: double click; material grid:
    // left click).
    Delegate<void(BrowserDialog*, const BrowserItem&)> OnPick;
    // The user asked for an item's definition (right click).
    Delegate<void(BrowserDialog*, const BrowserItem&)> OnOpenSource;
    // The Reload button was pressed (argument: the button); a ListBrowser
    // asks its owner to fill its list through it (argument: the list).
    Delegate<void(BrowserDialog*, Widget*)> OnReload;

    VertLayout* bodyLayout;
    Edit* filterEdit;
    Button* reloadButton; // null when the browser has none

protected:
    // Title, style and the empty body layout; content rows follow.
    void BuildBody(const String& title);
    // The last row of the body: "Filter:", the filter Edit (weight 4), the
    // Reload button when reloadText is not null, and a 24-pixel spacer.
    void AddFilterRow(const char* reloadText);
    // The filter text changed.
    virtual void ApplyFilter(const String& text) = 0;
    // The Reload button was pressed; the owner is told first.
    virtual void Reload(Button* button);
    // OnPick with an item's text, only when the owner bound it.
    void PickText(const String& text);
    // OnOpenSource with an item's text and where its definition was read.
    void OpenSource(const String& text, const String& file, int32_t column, int32_t line);
};

// Sizes a dialog's one body layout to the body's scrolled rectangle and lays
// it out; the console panel shares it.
void LayoutDialogBody(Dialog* dialog, VertLayout* layout);
// A label in opaque black, centred both ways.
Label* MakeBrowserLabel(const char* text);
// A plain widget that draws nothing, to hold space in a row or column.
Widget* MakeBrowserSpacer();
// Clears the list and adds the names in SortStrings order (byte-wise, upper
// case first), each with empty icon and second text and value 0; names that
// start with '*' are left out when skipInternal is set.
void FillBrowserList(ListBox* list, Array<String> names, bool skipInternal);

// A plain list of names that its owner fills: the tag and class browsers.
// Double click picks (only when the owner bound OnPick); right click asks
// for the item's source with its text.
class ListBrowser : public BrowserDialog {
public:
    explicit ListBrowser(const String& title);
    ~ListBrowser() override;

    // Asks the owner to fill the list: OnReload with the list.
    void Refresh();

    ListBox* list;

protected:
    void ApplyFilter(const String& text) override;

private:
    void OnItemDoubleClick(ListBox* from, int32_t index);
    void OnItemRightClick(ListBox* from, int32_t index);
};
