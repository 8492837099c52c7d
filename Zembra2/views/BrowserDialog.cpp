// BrowserDialog: the common body and filter row; ListBrowser.
#include "Zembra2/views/BrowserDialog.h"

#include "Core/Text/StringSort.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"

// Builds the frame that browser dialogs share, a vertical body with a filter row, and a browser
// that shows one list in it. A derived constructor calls BuildBody first, because AddFilterRow and
// its own content go into bodyLayout. Typing in the filter reaches ApplyFilter, while reloads,
// picks and requests for a source leave through delegates that the owner binds.
BrowserDialog::BrowserDialog() : bodyLayout(nullptr), filterEdit(nullptr), reloadButton(nullptr) {}

BrowserDialog::~BrowserDialog() {}

void LayoutDialogBody(Dialog* dialog, VertLayout* layout)
{
    // A dialog may be sized before BuildBody has made the layout.
    if (!layout)
        return;
    const Image::Rect area = dialog->body->GetScrolledRect();
    layout->SetSize(area.width, area.height);
    layout->Layout();
}

void BrowserDialog::SetSize(int32_t w, int32_t h)
{
    // The base class goes first, so the body already has its new size when the layout reads it.
    Dialog::SetSize(w, h);
    LayoutDialogBody(this, bodyLayout);
}

void BrowserDialog::FocusFilter()
{
    if (filterEdit)
        filterEdit->SetFocus();
}

bool BrowserDialog::OnEvent(const InputEvent& event)
{
    constexpr int32_t kKeyEscape = 27;
    // The GUI hands every event to the top modal widget only, whichever
    // widget inside it holds the keyboard.
    if (event.type != kInputKeyboard || event.keyKind != kKeyPress || event.key != kKeyEscape || !event.keyDown ||
        !(flags & kWidgetModal) || !(style & kDialogCloseButton))
        return Dialog::OnEvent(event);
    // Escape acts as the close button, and only on a modal dialog that has one; every other event
    // takes the usual path.
    OnClose(this);
    return true;
}

Label* MakeBrowserLabel(const char* text)
{
    Label* label = new Label();
    label->SetTextCStr(text);
    label->SetColor(0xff000000u);
    label->SetTextAlign(kWidgetAlignCentreX | kWidgetAlignCentreY);
    return label;
}

Widget* MakeBrowserSpacer()
{
    Widget* spacer = new Widget(nullptr);
    // The widget is not drawn but still takes up its place in the row.
    spacer->flags |= kWidgetNoDraw;
    return spacer;
}

void FillBrowserList(ListBox* list, Array<String> names, bool skipInternal)
{
    list->Clear();
    // The names came by value, so sorting leaves the caller's array in its order. With
    // skipInternal, "b", "*1", "a" is listed as a, b.
    SortStrings(names);
    const String none;
    for (const String& name : names)
        if (!skipInternal || !name.StartsWithChar('*'))
            list->AddItem(name, none, none, 0);
}

void BrowserDialog::BuildBody(const String& title)
{
    SetTitle(title);
    SetStyle(kBrowserStyle);
    bodyLayout = new VertLayout(4, 4);
    body->AddChild(bodyLayout, 0.0f, -1);
}

void BrowserDialog::AddFilterRow(const char* reloadText)
{
    HorzLayout* row = new HorzLayout(4, 4);
    bodyLayout->AddChild(row, -24.0f, -1);
    row->AddChild(MakeBrowserLabel("Filter:"), 1.0f, -1);
    filterEdit = new Edit();
    filterEdit->OnChange = Delegate<void(Edit*)>::FromLambda([this](Edit* edit) { ApplyFilter(edit->text); });
    row->AddChild(filterEdit, 4.0f, -1);
    // Without a text there is no button, and reloadButton stays null.
    if (reloadText) {
        reloadButton = new Button();
        reloadButton->SetText(reloadText);
        reloadButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button* button) { Reload(button); });
        row->AddChild(reloadButton, 1.0f, -1);
    }
    row->AddChild(MakeBrowserSpacer(), -24.0f, -1);
}

void BrowserDialog::Reload(Button* button)
{
    // Passes the button where ListBrowser::Refresh passes the list, so a handler of OnReload must
    // expect either.
    OnReload(this, button);
}

ListBrowser::ListBrowser(const String& title) : list(nullptr)
{
    BuildBody(title);
    HorzLayout* content = new HorzLayout(4, 4);
    bodyLayout->AddChild(content, 1.0f, -1);
    list = new ListBox();
    list->OnDoubleClick.BindMethod(this, &ListBrowser::OnItemDoubleClick);
    list->OnRightClick.BindMethod(this, &ListBrowser::OnItemRightClick);
    content->AddChild(list, 1.0f, -1);
    AddFilterRow(nullptr);
    // The owner binds OnReload only after construction, so this reaches the
    // do-nothing target and the list starts empty.
    Refresh();
}

ListBrowser::~ListBrowser() {}

void ListBrowser::Refresh()
{
    OnReload(this, list);
}

void ListBrowser::ApplyFilter(const String& text)
{
    // Narrows the list already loaded; the owner is not asked for names again.
    list->SetFilter(text);
}

void BrowserDialog::PickText(const String& text)
{
    // Without a bound handler the pick is dropped before an item is made.
    if (!OnPick.IsBound())
        return;
    BrowserItem item;
    item.text = text;
    OnPick(this, item);
}

void BrowserDialog::OpenSource(const String& text, const String& file, int32_t column, int32_t line)
{
    BrowserItem item;
    item.text = text;
    item.file = file;
    item.column = column;
    item.line = line;
    OnOpenSource(this, item);
}

void ListBrowser::OnItemDoubleClick(ListBox*, int32_t index)
{
    PickText(list->GetItemText(index));
}

void ListBrowser::OnItemRightClick(ListBox*, int32_t index)
{
    // Only the text is filled in, so the owner has to find the file and position from the name,
    // unlike with OpenSource.
    BrowserItem item;
    item.text = list->GetItemText(index);
    OnOpenSource(this, item);
}
