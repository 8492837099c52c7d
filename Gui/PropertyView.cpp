// PropertyView: sections and rows built from reflection, values shown from
// the objects, edits handed to the owner.
#include "Gui/PropertyView.h"

#include "Core/Containers/Sort.h"
#include "Core/Reflect/ClassInfo.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/ColorPicker.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/IconButton.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/ScreenRect.h"
#include "Render/CommandBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// What OnPropertyChanged does without an owner: write the text in.
static bool WriteValueText(Core::Object* object, const PropertyPath& path, const String& text)
{
    return path.SetValueFromText(object, text.CStr());
}

PropertyView::PropertyView() : commonClass(nullptr), headerMenuEnabled(false), rebuildPending(false)
{
    className = Name::FromCStr("PropertyView");
    // This default lets a view without an owner edit its objects directly; an owner replaces it by
    // binding its own handler.
    OnPropertyChanged = decltype(OnPropertyChanged)::FromFunctionPointer(&WriteValueText);
}

PropertyView::~PropertyView()
{
    PropertyView::Clear();
    objects.Clear();
    retired.Clear();
    OnBeginEdit.Reset();
    OnEndEdit.Reset();
    OnPropertyChanged.Reset();
    OnArrayChanged.Reset();
    OnLeafClicked.Reset();
    OnAssetButton.Reset();
    OnRefreshed.Reset();
    OnHeaderRightClick.Reset();
}

// Objects, rebuild, clear ------------------------------------------------------------------

void PropertyView::OnUpdate(float)
{
    // The flag is cleared before the rebuild, because Rebuild ends in OnRefreshed, and a handler
    // that calls SetObjects there must get its own rebuild on the next update.
    if (rebuildPending) {
        rebuildPending = false;
        Rebuild(objects);
    }
    // No handler of a retired widget can be running here.
    retired.Clear();
}

// Asks for an update at once while a rebuild or retired widgets are waiting, and for none
// otherwise.
float PropertyView::NextUpdateDue() { return rebuildPending || retired.Count() > 0 ? 0.0f : kNoUpdateDue; }

// The list without its null entries: every object shown has a class.
static PropertyView::ObjectList WithoutNulls(const PropertyView::ObjectList& list)
{
    PropertyView::ObjectList kept;
    for (const ObjectPtr<Core::Object>& object : list)
        if (object.Get())
            kept.Add(object);
    return kept;
}

// Empties the rows at once but leaves building to the next OnUpdate, so several calls in a row
// cost one rebuild, for the last list given.
void PropertyView::SetObjects(const ObjectList& newObjects)
{
    Clear();
    objects = WithoutNulls(newObjects);
    rebuildPending = true;
}

// Drops rows, title and scroll position but keeps the object list, which is why Rebuild can call
// it after storing the new objects.
void PropertyView::Clear()
{
    TreeView::Clear();
    title.Clear();
    // Has to follow TreeView::Clear: the user data of element rows points at these properties.
    FreeElementProperties();
    scrollOffset = 0;
    nameColumn->SetScrollOffset(0, 0);
    valueColumn->SetScrollOffset(0, 0);
}

// The set owns the properties made for array elements. Those of ordinary rows belong to the
// reflection data and must not be deleted here.
void PropertyView::FreeElementProperties()
{
    for (int32_t i = 0; i < elementProperties.Count(); i++)
        delete elementProperties.KeyAt(i);
    elementProperties.Clear();
}

// Takes a widget out of the tree but keeps it alive until the next OnUpdate, since the call may
// come from that widget's own handler.
void PropertyView::RetireWidget(Widget* widget)
{
    if (!widget)
        return;
    // The reference is taken before RemoveChild, as the parent may hold the last one.
    retired.Add(RefPtr<Widget>(widget));
    if (widget->parent)
        widget->parent->RemoveChild(widget);
}

// Each RetireWidget call removes the child from its column, so the count falls and the loops end.
void PropertyView::RetireColumns()
{
    while (nameColumn->GetChildCount() > 0)
        RetireWidget(nameColumn->GetChild(nameColumn->GetChildCount() - 1));
    while (valueColumn->GetChildCount() > 0)
        RetireWidget(valueColumn->GetChild(valueColumn->GetChildCount() - 1));
}

// The common class: the first object's class, walked up until every other
// object is one.
static ClassInfo* FindCommonClass(const PropertyView::ObjectList& objects)
{
    // With an empty list the result is null. For classes B and C that both derive from A, a B
    // followed by a C walks from B up to A; objects with no shared base end at null.
    ClassInfo* common = objects.Count() > 0 ? objects[0]->GetClass() : nullptr;
    for (int32_t i = 1; i < objects.Count() && common; i++)
        while (common && !objects[i]->GetClass()->IsA(common))
            common = common->baseClass;
    return common;
}

// Rebuild asks this of each class in the base chain, so a class without an editable property gets
// no section header.
static bool DeclaresEditable(const ClassInfo* classInfo)
{
    for (const PropertyInfo* property : classInfo->properties)
        if (property->flags & PropEditable)
            return true;
    return false;
}

// "Engine::Light" gives "Light (Engine)"; a name without a namespace stays.
static String SectionHeaderText(const String& className)
{
    // Only the last part moves to the front: "A::B::C" splits into three parts and gives "C
    // (A::B)".
    String dotted = className;
    dotted.ReplaceCStr("::", ".");
    Array<String> parts = dotted.SplitCStr(".", false);
    if (parts.Count() < 2)
        return parts.Count() == 1 ? parts[0] : dotted;
    String header = parts.Last();
    header.AppendCStr(" (");
    for (int32_t i = 0; i + 1 < parts.Count(); i++) {
        if (i > 0)
            header.AppendCStr("::");
        header.Append(parts[i]);
    }
    header.AppendCStr(")");
    return header;
}

// Replaces all rows: stores the objects, finds their common class, retires the old widgets, then
// adds one section per class with its property rows. Values are filled in last, when all the
// sections stand.
void PropertyView::Rebuild(const ObjectList& newObjects)
{
    title.Clear();
    commonClass = nullptr;
    // OnUpdate passes the member list itself, which is already free of nulls and needs no copy
    // onto itself.
    if (&newObjects != &objects)
        objects = WithoutNulls(newObjects);
    ClassInfo* common = FindCommonClass(objects);
    Clear();
    RetireColumns();
    // No objects, or objects without a shared class, leave an empty view that still has to be laid
    // out and redrawn.
    if (!common) {
        LayoutColumns();
        Invalidate();
        return;
    }
    commonClass = common;
    title = String::Printf("%d %s", int(objects.Count()), common->name.ToString().CStr());

    Array<ClassInfo*> sections;
    // Walks from the common class to its root. A property that only some of the objects have lies
    // below the common class and is not shown.
    for (ClassInfo* c = common; c; c = c->baseClass)
        if (DeclaresEditable(c))
            sections.Add(c);
    // Sections stand in order of their full class names, not in order of inheritance.
    Sort(sections, [](const ClassInfo* a, const ClassInfo* b) { return a->name.ToString().Less(b->name.ToString()); });
    for (ClassInfo* section : sections) {
        // A header gets no user data. That is how the rest of the view tells it from a property
        // row, and why it adds no step to a property path.
        const int32_t header = AddItem(SectionHeaderText(section->name.ToString()), nullptr, -1, String());
        GetItem(header)->label->SetFontName(String::StringFromCStr("label_bold"));
        for (PropertyInfo* property : section->properties)
            AddPropertyItem(header, property);
    }
    RefreshValues();
    LayoutColumns();
    Invalidate();
}

// Rows --------------------------------------------------------------------------------------

// The type a row edits: a reference shows its target.
static const TypeInfo* EditedType(const PropertyInfo* property)
{
    const TypeInfo* type = property->type;
    if (type && type->kind == TypeRef && type->target)
        type = type->target;
    return type;
}

// "Image::Color" structs, and structs of four floats with the colour hint.
static bool IsColorProperty(const PropertyInfo* property)
{
    const TypeInfo* type = EditedType(property);
    return type && type->kind == TypeStruct &&
           ((property->flags & PropHintColor) || type->name == Name::FromCStr("Image::Color"));
}

// An element row edits what its array holds: it keeps the array's asset
// hint, so each element gets the array's picker.
PropertyInfo* PropertyView::NewElementProperty(TypeInfo* elementType, int32_t index, uint32_t arrayFlags)
{
    // An element is described as a property at its byte offset within the array: index 3 of a
    // 16-byte type gives offset 48 and the name "[3]". ElementIndex divides the offset again to
    // get the index back.
    const int32_t offset = int32_t(int64_t(index) * int64_t(elementType->size));
    const int32_t flags = int32_t(PropEditable | (arrayFlags & kAssetHints));
    // The caller owns the result and must either put it in elementProperties or delete it.
    return new PropertyInfo{offset, flags, elementType, Name::FromCStr(String::Printf("[%d]", int(index)).CStr()),
                            String(), 0};
}

// Picks the widget by the edited type's kind. The class name of that widget later decides in
// ShowValue how a value is displayed, so a new kind of editor needs a branch there too.
Widget* PropertyView::MakeEditor(PropertyInfo* property)
{
    const TypeInfo* type = EditedType(property);
    const int32_t kind = type ? type->kind : 0;
    if (kind == TypeEnum) {
        ComboBox* combo = new ComboBox();
        for (const EnumItem& item : type->items)
            combo->AddItem(item.name.ToString(), String(), String(), int32_t(item.value));
        combo->OnSelect.BindMethod(this, &PropertyView::OnComboChanged);
        return combo;
    }
    // Has to come before the plain struct case, which would give a colour a mere label.
    if (kind == TypeStruct && IsColorProperty(property)) {
        ColorPicker* picker = new ColorPicker();
        if (property->flags & PropHintColor)
            picker->OnChange.BindMethod(this, &PropertyView::OnFloatColorChanged);
        else
            picker->OnChange.BindMethod(this, &PropertyView::OnColorChanged);
        return picker;
    }
    if (kind == TypeStruct || kind == TypeFixedArray)
        return new Label();
    // The layout starts with the label alone; RefreshArrayRows adds the "[+]" button on the first
    // refresh. A reference to an array does not pass this test and gets an edit field.
    if (kind == TypeArray && property->type->kind == TypeArray) {
        HorzLayout* layout = new HorzLayout(0, 0);
        layout->AddChild(new Label(), 1.0f, -1);
        return layout;
    }
    Edit* edit = new Edit();
    edit->OnAccept.BindMethod(this, &PropertyView::OnEditCommitted);
    if (!(uint32_t(property->flags) & kAssetHints))
        return edit;
    // An asset row: the edit and its picker button; like an element wrapper
    // (user value -1) it leads EditorOf to the edit.
    HorzLayout* row = new HorzLayout(0, 0);
    row->AddChild(edit, 1.0f, -1);
    Button* pick = new Button();
    pick->SetText("...");
    pick->SetJoinedEdges(kWidgetJoinLeft);
    pick->SetTooltipText("pick");
    pick->OnClick.BindMethod(this, &PropertyView::OnAssetButtonClicked);
    // A negative weight is a size in pixels, so the button is as wide as a row is high; fabs keeps
    // the sign right whatever the sign of rowHeight.
    row->AddChild(pick, -std::fabs(rowHeight), -1);
    return row;
}

// Struct members and fixed-array elements go below the row, which starts
// collapsed.
void PropertyView::AddMembers(int32_t item, PropertyInfo* property)
{
    const TypeInfo* type = EditedType(property);
    if (!type)
        return;
    // Recurses through AddPropertyItem, so nested structs open into rows of their own. Dynamic
    // arrays get no rows here, as their count depends on the object; RefreshArrayRows adds those.
    if (type->kind == TypeStruct && type->structure) {
        for (PropertyInfo* member : type->structure->properties)
            AddPropertyItem(item, member);
    } else if (type->kind == TypeFixedArray && type->target && type->target->size > 0) {
        // The count comes from the sizes: 48 bytes of a 12-byte element type give four rows.
        const int64_t count = int64_t(type->size / type->target->size);
        for (int64_t i = 0; i < count; i++) {
            PropertyInfo* element = NewElementProperty(type->target, int32_t(i), property->flags);
            elementProperties.Insert(element);
            AddPropertyItem(item, element);
        }
    } else {
        return;
    }
    GetItem(item)->Toggle(this, false);
}

// Adds a row and, through AddMembers, the rows below it. Returns the item index, or -1 when the
// property is missing, not editable or not accepted by the tree.
int32_t PropertyView::AddPropertyItem(int32_t parent, PropertyInfo* property)
{
    if (!property || !(property->flags & PropEditable))
        return -1;
    String label = property->name.ToString();
    label.CapitalizeFirst();
    Widget* editor = MakeEditor(property);
    const int32_t index = AddItem(label, editor, parent, property->description);
    if (index < 0)
        return -1;
    SetItemData(index, property);
    // The editor carries its item index in the user value, which is how the edit handlers find the
    // row again.
    editor->SetUserValue(index);
    // The child count tells an asset row from an array that has the asset hint too: the array's
    // layout still holds only its label at this point.
    if (property->type && (uint32_t(property->flags) & kAssetHints) && editor->className == Name::FromCStr("HorzLayout") &&
        editor->GetChildCount() == 2) {
        // The value -1 tells EditorOf to look inside the layout, so the index goes to the edit and
        // the button instead.
        editor->SetUserValue(-1);
        editor->GetChild(0)->SetUserValue(index);
        editor->GetChild(1)->SetUserValue(index);
    }
    // OnComboChanged receives the list and not the combo box, so the list needs the index as well.
    if (editor->className == Name::FromCStr("ComboBox"))
        static_cast<ComboBox*>(editor)->list->SetUserValue(index);
    AddMembers(index, property);
    return index;
}

// Removes a row and everything below it. The item keeps its slot, emptied, so the indices held by
// other rows and their editors stay valid.
void PropertyView::RemoveItemTree(int32_t index)
{
    TreeViewItem* item = GetItem(index);
    if (!item)
        return;
    RefPtr<TreeViewItem> hold = item;
    // Each nested call takes its own index out of this item's children, which is what ends the
    // loop.
    while (item->children.Count() > 0)
        RemoveItemTree(item->children.Last());
    if (item->label) {
        // The label and the expander can outlive the row in the retired list; without their
        // handlers they no longer reach the tree.
        item->label->OnClick.Reset();
        item->label->OnRightClick.Reset();
    }
    if (item->expander)
        item->expander->OnClick.Reset();
    RetireWidget(item->row.Get());
    RetireWidget(item->value.Get());
    item->label = nullptr;
    item->expander = nullptr;
    item->row = nullptr;
    item->value = nullptr;
    // The handlers of editors and array buttons test the user data, so a retired widget that still
    // fires finds no row to act on.
    item->userData = nullptr;
    item->text.Clear();
    // Items without a parent index hang below the root item.
    TreeViewItem* parentItem = item->parentIndex >= 0 ? GetItem(item->parentIndex) : rootItem.Get();
    if (parentItem) {
        for (int32_t i = parentItem->children.Count() - 1; i >= 0; i--)
            if (parentItem->children[i] == index)
                parentItem->children.RemoveAt(i);
    }
    item->parentIndex = -1;
}

// Paths and addresses ------------------------------------------------------------------------

void PropertyView::BuildPropertyPath(Core::Object*, int32_t index, PropertyPath& out) const
{
    // The path owns the copied element properties, so those of an earlier use are freed before it
    // is filled again.
    for (PropertyPathElement& element : out.elements)
        delete element.ownProperty;
    out.elements.Clear();
    Array<const PropertyInfo*> chain;
    // Collects the properties from the row upward and skips headers, which have no user data. The
    // loop further down reverses them, as a path starts at the object: a row "[2]" below "Lights"
    // gives first the array, then the element.
    for (TreeViewItem* item = GetItem(index); item; item = GetItem(item->parentIndex))
        if (item->userData)
            chain.Add(static_cast<const PropertyInfo*>(item->userData));
    for (int32_t i = chain.Count() - 1; i >= 0; i--) {
        const PropertyInfo* property = chain[i];
        PropertyInfo* key = const_cast<PropertyInfo*>(property);
        // Array elements get an empty name and a copy of their property. Clear deletes the
        // original, while an owner may clear the view in the middle of an edit that still uses the
        // path.
        const bool element = elementProperties.Contains(key);
        PropertyPathElement step{element ? Name() : property->name, property->type ? property->type->kind : 0,
                                 property->offset, element ? new PropertyInfo(*property) : nullptr};
        out.Append(step);
    }
}

// Returns the start of the storage that holds the property, not the value itself; ReadableValue
// adds the offset again. Null means that the path does not lead to a value in this object.
void* PropertyView::GetItemData(Core::Object* object, int32_t index) const
{
    TreeViewItem* item = GetItem(index);
    const PropertyInfo* property = item ? static_cast<const PropertyInfo*>(item->userData) : nullptr;
    if (!object || !property)
        return nullptr;
    PropertyPath path;
    BuildPropertyPath(object, index, path);
    char* value = static_cast<char*>(path.GetValueAddress(object, 0));
    return value ? value - property->offset : nullptr;
}

// The value's address, or null where there is none to read: a missing
// element, or a reference that points nowhere.
static const void* ReadableValue(const PropertyInfo* property, const void* storage)
{
    if (!storage)
        return nullptr;
    const char* value = static_cast<const char*>(storage) + property->offset;
    // A null reference has no target to show or compare, so it counts as unreadable.
    if (property->type->kind == TypeRef && !*reinterpret_cast<const void* const*>(value))
        return nullptr;
    return value;
}

// Values ----------------------------------------------------------------------------------------

void PropertyView::RefreshItem(int32_t index)
{
    TreeViewItem* item = GetItem(index);
    // Section headers and removed rows stop here.
    if (objects.Count() == 0 || !item || !item->userData || !item->value)
        return;
    const PropertyInfo* property = static_cast<const PropertyInfo*>(item->userData);
    if (!property->type)
        return;
    const void* first = ReadableValue(property, GetItemData(objects[0].Get(), index));
    // A value that cannot be read in the first object counts as mixed. The others are compared
    // with the first only: 5, 5 and 7 become mixed at the third object and show empty text.
    bool mixed = first == nullptr;
    for (int32_t k = 1; k < objects.Count() && !mixed; k++) {
        const void* other = ReadableValue(property, GetItemData(objects[k].Get(), index));
        mixed = !other || !property->type->Equals(property->bits, first, other);
    }
    const String text = mixed ? String() : TypeInfo::ToText(property->type, property->bits, first, true, true);
    // Element rows are adjusted only while all objects hold equal arrays; with mixed arrays the
    // rows stay as they are.
    if (!mixed && property->type->kind == TypeArray)
        RefreshArrayRows(index, property->type, const_cast<void*>(first));
    ShowValue(GetItem(index), text, mixed, first);
}

// Element rows follow the array's count: rows past it go, missing ones come.
void PropertyView::RefreshArrayRows(int32_t index, TypeInfo* arrayType, void* array)
{
    TreeViewItem* item = GetItem(index);
    Widget* layout = EditorOf(item);
    TypeInfo* elementType = arrayType->target;
    if (!layout || !elementType || elementType->size == 0)
        return;
    // One child means that only the label is there, so the button is added once and not on every
    // refresh.
    if (layout->GetChildCount() == 1)
        AddArrayButton(layout, "[+]", 0, "add new array element at the end", index, &PropertyView::OnAddArrayElement,
                       0.0f);
    const int64_t count = int64_t(arrayType->arrayOps(ArrayOpCount, array, nullptr, 0));
    const bool hadRows = item->children.Count() > 0;
    const int64_t elementSize = int64_t(elementType->size);
    // Trims from the end and stops at the first row still inside the array. With a count of 2 and
    // 16-byte elements, offset 48 is index 3 and goes, while offset 16 is index 1 and stays.
    while (item->children.Count() > 0) {
        const TreeViewItem* lastRow = GetItem(item->children.Last());
        const PropertyInfo* last = lastRow ? static_cast<const PropertyInfo*>(lastRow->userData) : nullptr;
        if (last && last->offset / elementSize < count)
            break;
        RemoveItemTree(item->children.Last());
    }
    // Existing rows are kept, and with them their editors and whether they are open; only indices
    // without a row get a new one.
    for (int64_t i = 0; i < count; i++) {
        PropertyInfo* element =
            NewElementProperty(elementType, int32_t(i), static_cast<const PropertyInfo*>(item->userData)->flags);
        bool exists = false;
        for (int32_t child : item->children) {
            const TreeViewItem* row = GetItem(child);
            const PropertyInfo* shown = row ? static_cast<const PropertyInfo*>(row->userData) : nullptr;
            if (shown && shown->offset == element->offset && shown->name == element->name)
                exists = true;
        }
        if (exists) {
            // The candidate was never put in elementProperties, so it has to be freed here.
            delete element;
            continue;
        }
        elementProperties.Insert(element);
        const int32_t row = AddPropertyItem(index, element);
        // Wrapping comes after AddPropertyItem, which has by then stored the item index in the
        // editor itself.
        if (row >= 0)
            WrapElementEditor(row);
    }
    // Only an array that has just gained its first rows is toggled; on later refreshes it stays as
    // the user left it.
    if (!hadRows && item->children.Count() > 0)
        item->Toggle(this, false);
}

// The element's editor moves into a row of its own with "+" (insert before
// it) and "-" (delete it); the row takes the editor's place in the column.
void PropertyView::WrapElementEditor(int32_t element)
{
    TreeViewItem* item = GetItem(element);
    // Keeps the editor alive while it moves from the column to the wrapper.
    RefPtr<Widget> editor = item->value;
    HorzLayout* wrapper = new HorzLayout(0, 0);
    // Marks the wrapper as a layout that EditorOf has to look through.
    wrapper->SetUserValue(-1);
    // The wrapper takes over the editor's visibility, because the row may lie below a collapsed
    // item. The editor itself is then made visible and follows the wrapper.
    wrapper->SetVisible((editor->flags & kWidgetVisible) != 0);
    // The position has to be read while the editor is still a child of the column.
    valueColumn->AddChild(wrapper, -std::fabs(rowHeight), valueColumn->IndexOfChild(editor.Get()));
    wrapper->AddChild(editor.Get(), 1.0f, -1);
    editor->SetVisible(true);
    AddArrayButton(wrapper, "+", kWidgetJoinRight, "insert new array element here", element,
                   &PropertyView::OnInsertArrayElement, -std::fabs(rowHeight));
    AddArrayButton(wrapper, "-", kWidgetJoinLeft, "remove this array element", element,
                   &PropertyView::OnDeleteArrayElement, -std::fabs(rowHeight));
    item->value = wrapper;
}

// The button names its row by the row's item index.
void PropertyView::AddArrayButton(Widget* layout, const char* text, uint32_t joined, const char* tooltip, int32_t item,
                                  void (PropertyView::*handler)(Button*), float weight)
{
    Button* button = new Button();
    button->SetText(text);
    button->SetJoinedEdges(joined);
    button->SetTooltipText(tooltip);
    button->SetUserValue(item);
    button->OnClick.BindMethod(this, handler);
    layout->AddChild(button, weight, -1);
}

// The editor of an item: its value widget, or the first child of the rows
// that wrap it (an array element's row, an asset row, or both).
Widget* PropertyView::EditorOf(const TreeViewItem* item) const
{
    Widget* widget = item ? item->value.Get() : nullptr;
    // An array's own layout carries its item index and not -1, so the walk stops there and returns
    // the layout. An asset row inside an element's wrapper takes two steps to reach the edit.
    while (widget && widget->userValue == -1 && widget->className == Name::FromCStr("HorzLayout") &&
           widget->GetChildCount() > 0)
        widget = widget->GetChild(0);
    return widget;
}

// The colour a picker shows (0xAABBGGRR): four floats of a hinted colour,
// each clamped to 0..1 and scaled to a byte, or the stored 32-bit value.
static uint32_t PackedColorOf(const PropertyInfo* property, const void* value)
{
    const TypeInfo* type = EditedType(property);
    // For a reference, the value holds a pointer, and the colour lies where it points.
    if (property->type->kind == TypeRef)
        value = *static_cast<const void* const*>(value);
    if (!(property->flags & PropHintColor)) {
        uint32_t packed = 0;
        if (type->size >= 4)
            packed = uint32_t(BitField::Load(value, 4));
        return packed;
    }
    const StructInfo* members = type->structure;
    uint32_t packed = 0;
    for (int32_t c = 0; c < 4; c++) {
        const PropertyInfo* member = members ? members->GetProperty(c) : nullptr;
        // A channel that is missing, is not a float or would reach past the struct's end is left
        // at zero.
        if (!member || !member->type || member->type->kind != TypeFloat ||
            uint64_t(member->offset) + 4 > type->size)
            continue;
        float channel = 0.0f;
        std::memcpy(&channel, static_cast<const char*>(value) + member->offset, 4);
        const float clamped = std::clamp(channel, 0.0f, 1.0f);
        // The first member lands in the lowest byte: channels 1.0, 0.2, 0.0 and 1.0 become 255,
        // 51, 0 and 255, packed as 0xFF0033FF.
        packed |= uint32_t(RoundGui(double(clamped) * 255.0)) << (8 * c);
    }
    return packed;
}

// Writes a value into whichever widget the row has, chosen by class name. For a mixed value the
// text is empty and a colour picker gets 0.
void PropertyView::ShowValue(TreeViewItem* item, const String& text, bool mixed, const void* value)
{
    Widget* widget = EditorOf(item);
    // For an array row EditorOf returns the layout; its first child is the label that shows the
    // text.
    if (widget && widget->className == Name::FromCStr("HorzLayout"))
        widget = widget->GetChildCount() > 0 ? widget->GetChild(0) : nullptr;
    if (!widget)
        return;
    const Name kind = widget->className;
    if (kind == Name::FromCStr("ColorPicker")) {
        const PropertyInfo* property = static_cast<const PropertyInfo*>(item->userData);
        static_cast<ColorPicker*>(widget)->SetColor(mixed || !value ? 0 : PackedColorOf(property, value));
    } else if (kind == Name::FromCStr("Label")) {
        Label* label = static_cast<Label*>(widget);
        label->SetColor(0xFF000000);
        label->SetText(text);
    } else if (kind == Name::FromCStr("Edit")) {
        static_cast<Edit*>(widget)->SetText(text);
    } else if (kind == Name::FromCStr("ComboBox")) {
        ComboBox* combo = static_cast<ComboBox*>(widget);
        const int32_t found = combo->FindItem(text);
        // A list that already stands on the right entry is left alone.
        if (found != combo->list->GetSelected())
            combo->SelectItem(found, true);
    }
}

// The item goes before its children, so element rows that RefreshItem has just added get their
// values in the same pass.
void PropertyView::RefreshItemTree(int32_t index)
{
    RefreshItem(index);
    TreeViewItem* item = GetItem(index);
    if (!item)
        return;
    // A refresh may add element rows below; the list is read on every pass.
    for (int32_t i = 0; i < item->children.Count(); i++)
        RefreshItemTree(item->children[i]);
}

void PropertyView::RefreshValues()
{
    for (int32_t i = 0; i < rootItem->children.Count(); i++)
        RefreshItemTree(rootItem->children[i]);
    OnRefreshed();
}

// The layout has to follow the values, since refreshing an array can add or remove rows.
void PropertyView::Refresh()
{
    RefreshValues();
    LayoutColumns();
}

// Edits -------------------------------------------------------------------------------------------

TreeViewItem* PropertyView::ItemOfEditor(Widget* editor, int64_t index) const
{
    // Comparing the row's present editor with the sender rejects a retired widget whose index now
    // belongs to another row or to an emptied one.
    TreeViewItem* item = index >= 0 && index < GetItemCount() ? GetItem(int32_t(index)) : nullptr;
    if (!item || !item->userData || EditorOf(item) != editor)
        return nullptr;
    return item;
}

// Owners may clear or rebuild the view from inside the calls: the item, the
// path and the object list are held for the whole edit.
void PropertyView::CommitText(TreeViewItem* item, const String& text)
{
    RefPtr<TreeViewItem> hold = item;
    PropertyPath path;
    // The path is built from the rows alone, so one path serves every object.
    BuildPropertyPath(nullptr, item->index, path);
    const ObjectList targets = objects;
    OnBeginEdit(String());
    // Each object gets the same text, so committing an edit on a mixed row sends one value to all
    // of them.
    for (const ObjectPtr<Core::Object>& object : targets)
        OnPropertyChanged(object.Get(), path, text);
    OnEndEdit();
    // Reads the objects back, so the row shows what was really stored, even if the owner refused
    // or changed the text.
    RefreshValues();
}

// The text is copied, because a refresh during the commit writes to this same edit.
void PropertyView::OnEditCommitted(Edit* edit)
{
    if (TreeViewItem* item = ItemOfEditor(edit, edit->userValue))
        CommitText(item, String(edit->text));
}

void PropertyView::OnComboChanged(ListBox* list, int32_t index)
{
    TreeViewItem* item = GetItem(int32_t(list->userValue));
    Widget* editor = EditorOf(item);
    // The list must still belong to the combo box the row now shows; otherwise the event comes
    // from an old widget.
    if (!item || !item->userData || !editor || editor->className != Name::FromCStr("ComboBox") ||
        static_cast<ComboBox*>(editor)->list.Get() != list)
        return;
    CommitText(item, list->GetItemText(index));
}

// Each channel of the picked colour goes to the colour row's member rows in
// their order, every object, then a refresh; one begin and end around all.
void PropertyView::CommitColor(ColorPicker* picker, bool floats)
{
    RefPtr<TreeViewItem> item = ItemOfEditor(picker, picker->userValue);
    if (!item)
        return;
    // The colour is read before the first change: the refresh after each channel sets the picker
    // from the objects, which then hold only part of the new colour.
    const uint32_t color = picker->GetColor();
    // Rows beyond the fourth are ignored, and a colour with fewer member rows sends only that many
    // channels.
    const int32_t channels = std::min(item->children.Count(), 4);
    PropertyPath paths[4];
    // All paths are built before the first callback, as the owner may rebuild the rows during the
    // edit.
    for (int32_t c = 0; c < channels; c++)
        BuildPropertyPath(nullptr, item->children[c], paths[c]);
    const ObjectList targets = objects;
    OnBeginEdit(String());
    for (int32_t c = 0; c < channels; c++) {
        // Takes the channels from the lowest byte up, the order PackedColorOf packs them in. A
        // byte of 51 is sent as "0.200" to a float member and as "51" to a byte member.
        const uint32_t byte = (color >> (8 * c)) & 0xFF;
        const String text = floats ? String::Printf("%0.3f", double(byte) / 255.0) : String::Printf("%d", int(byte));
        for (const ObjectPtr<Core::Object>& object : targets)
            OnPropertyChanged(object.Get(), paths[c], text);
        RefreshValues();
    }
    OnEndEdit();
}

void PropertyView::OnColorChanged(ColorPicker* picker) { CommitColor(picker, false); }
void PropertyView::OnFloatColorChanged(ColorPicker* picker) { CommitColor(picker, true); }

// Announces one array operation for every object between a begin and an end call. It changes
// nothing itself and does not refresh: the owner's OnArrayChanged has to alter the arrays, and the
// rows follow at the next refresh or rebuild.
void PropertyView::FireArrayChange(int32_t arrayItem, const char* label, int32_t operation, int32_t index)
{
    RefPtr<TreeViewItem> hold = GetItem(arrayItem);
    PropertyPath path;
    BuildPropertyPath(nullptr, arrayItem, path);
    const ObjectList targets = objects;
    OnBeginEdit(String::StringFromCStr(label));
    for (const ObjectPtr<Core::Object>& object : targets)
        OnArrayChanged(object.Get(), path, operation, index);
    OnEndEdit();
}

void PropertyView::OnAddArrayElement(Button* button)
{
    const int32_t index = int32_t(button->userValue);
    RefPtr<TreeViewItem> item = GetItem(index);
    if (!item || !item->userData || !button->IsDescendantOf(EditorOf(item.Get())))
        return;
    // Opens the row first, so that the new element will be in view.
    if (item->IsCollapsed())
        item->Toggle(this, true);
    FireArrayChange(index, "Add array element", kPropertyArrayAppend, 0);
    // When the array was empty, a refresh from the owner's handler adds the first element row and
    // collapses the item, so it is opened again. If the owner rebuilt the view, the index leads to
    // another item, which is left alone.
    if (GetItem(index) == item.Get() && item->IsCollapsed())
        item->Toggle(this, true);
    LayoutColumns();
}

// The element row of an array button, and the element's index in its array.
static int32_t ElementIndex(const TreeViewItem* item)
{
    const PropertyInfo* property = static_cast<const PropertyInfo*>(item->userData);
    const int64_t size = property->type ? int64_t(property->type->size) : 0;
    // Offset 48 with 16-byte elements is index 3. A missing or zero-sized type gives 0 and avoids
    // the division.
    return size > 0 ? int32_t(property->offset / size) : 0;
}

// The button sits beside the editor in the wrapper, so it is looked for below the row's value
// widget and not below EditorOf. The operation goes to the parent item, which is the array's row.
void PropertyView::OnInsertArrayElement(Button* button)
{
    TreeViewItem* item = GetItem(int32_t(button->userValue));
    if (item && item->userData && item->value && button->IsDescendantOf(item->value.Get()))
        FireArrayChange(item->parentIndex, "Insert array element", kPropertyArrayInsert, ElementIndex(item));
}

void PropertyView::OnDeleteArrayElement(Button* button)
{
    TreeViewItem* item = GetItem(int32_t(button->userValue));
    if (item && item->userData && item->value && button->IsDescendantOf(item->value.Get()))
        FireArrayChange(item->parentIndex, "Delete array element", kPropertyArrayDelete, ElementIndex(item));
}

void PropertyView::OnAssetButtonClicked(Button* button)
{
    TreeViewItem* item = GetItem(int32_t(button->userValue));
    Widget* editor = EditorOf(item);
    // The edit's parent is the layout that also holds the picker button, so this ties the button
    // to the row's present edit.
    if (!item || !item->userData || !editor || editor->className != Name::FromCStr("Edit") ||
        !button->IsDescendantOf(editor->GetParent()))
        return;
    const PropertyInfo* property = static_cast<const PropertyInfo*>(item->userData);
    // The owner gets the edit and only the asset bits of the flags, and does the picking itself.
    OnAssetButton(static_cast<Edit*>(editor), uint32_t(property->flags) & kAssetHints);
}

// Tree overrides -----------------------------------------------------------------------------

void PropertyView::OnItemClick(TreeViewItem* item)
{
    // Rows with children keep the tree's own click behaviour; the others are reported to the owner
    // with their property.
    if (item->children.Count() > 0)
        TreeView::OnItemClick(item);
    else
        OnLeafClicked(item, static_cast<PropertyInfo*>(item->userData));
}

void PropertyView::OnItemRightClick(TreeViewItem* item)
{
    // Only headers lack user data. The handler gets the common class of the objects, whichever
    // section was clicked.
    if (!item->userData && commonClass && headerMenuEnabled)
        OnHeaderRightClick(commonClass);
}

void PropertyView::DrawBackground(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    const Image::Rect screen = GetScreenRect();
    context->BindGuiProgram(cb);
    FillRect(cb, screen, 0xFFF0F0F0u);
    const GuiSkin::Icon* icon = context->FindSkinIcon(String::StringFromCStr("propview_background"));
    // A tile size of zero would keep the loops below from advancing.
    if (!icon || icon->tile.w <= 0 || icon->tile.h <= 0)
        return;
    // Tiles start at the top left corner, and the last ones may reach past the edge: a width of
    // 100 with 32-pixel tiles takes four columns, at 0, 32, 64 and 96.
    for (int32_t y = 0; y < screen.height; y += icon->tile.h)
        for (int32_t x = 0; x < screen.width; x += icon->tile.w)
            context->DrawIcon(icon, Image::Rect{screen.x + x, screen.y + y, 0, 0}, 0.0f, false, false);
}
