// PropertyView: the reflected properties of one or more Core::Objects as a
// tree of editors. One bold section per class of the objects' common class
// chain that declares editable properties, one row per editable property
// with its editor in the value column (edit field, combo box for enums,
// colour picker for colours), rows below for struct members and array
// elements, and buttons that add, insert and remove elements of dynamic
// arrays. The level editor shows the selected actors with it.
//
// The view never writes an object itself: every edit goes to the owner as
// (object, property path, value text) or (object, property path, array
// operation, element index) between OnBeginEdit and OnEndEdit, so that the
// owner can record undo steps. Without an owner OnPropertyChanged writes the
// text straight into the object through PropertyPath::SetValueFromText.
//
// Rebuilding: SetObjects only marks a rebuild, done at the next OnUpdate,
// because owners call it from inside an editor's own handler. Rows that a
// rebuild or RemoveItemTree takes out of the columns are kept in a retired
// list and released at the next OnUpdate, so an editor or button that
// triggered its own removal is never freed while its handler runs.
//
// Value rows of string and name properties that carry an asset hint (a
// material, model, sound, class, file, ...) get a "..." button beside their
// edit field; it hands the edit and the property's hint bits to the owner
// (OnAssetButton), whose picker writes its choice into the edit and commits
// it as if typed.
//
// Item user data is the row's PropertyInfo (null on section headers); every
// editor's user value is its item's index (a combo box's is on its popup
// list). Element properties of arrays are made and owned by the view until
// the next clear. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashSet.h"
#include "Core/Reflect/Object.h"
#include "Core/Reflect/ValueText.h"
#include "Core/Text/String.h"
#include "Gui/TreeView.h"

class Button;
class ColorPicker;
class ClassInfo;
class Edit;
class ListBox;
struct PropertyInfo;

// The array operations OnArrayChanged hands to the owner.
enum PropertyArrayOperation : int32_t {
    kPropertyArrayInsert = 4,  // a default element before the index
    kPropertyArrayAppend = 6,  // a default element at the end; index 0
    kPropertyArrayDelete = 7,  // the element at the index
};

class PropertyView : public TreeView {
public:
    using ObjectList = Array<ObjectPtr<Core::Object>>;

    PropertyView();

    ~PropertyView() override;
    // Runs a pending rebuild and releases retired rows.
    void OnUpdate(float seconds) override;
    float NextUpdateDue() override;
    // Releases the items, the title and the element properties; the rows
    // stay until the next rebuild.
    void Clear() override;
    void OnItemRightClick(TreeViewItem* item) override;
    void OnItemClick(TreeViewItem* item) override;
    void DrawBackground(CommandBuffer* cb) override;

    // Clears and rebuilds at the next OnUpdate.
    void SetObjects(const ObjectList& newObjects);
    void Rebuild(const ObjectList& newObjects);
    void Refresh();
    void RefreshValues();
    // The new item's index, or -1 for a null or non-editable property.
    int32_t AddPropertyItem(int32_t parent, PropertyInfo* property);
    void RefreshItem(int32_t item);
    void RefreshItemTree(int32_t item);
    // Takes the rows and value widgets of the item and its descendants out of
    // both columns; the item indices of all other items stay as they are.
    void RemoveItemTree(int32_t item);
    // The path from the object down to the item's property; out is emptied
    // first. The path does not depend on the object.
    void BuildPropertyPath(Core::Object* object, int32_t item, PropertyPath& out) const;
    // The address of the storage that holds the item's property (add the
    // property's offset for the value), or null where a reference on the way
    // is null or an element lies at or past its array's count.
    void* GetItemData(Core::Object* object, int32_t item) const;
    const ObjectList& GetObjects() const { return objects; }

    Delegate<void(const String& label)> OnBeginEdit;
    Delegate<void()> OnEndEdit;
    Delegate<bool(Core::Object* object, const PropertyPath& path, const String& text)> OnPropertyChanged;
    Delegate<void(Core::Object* object, const PropertyPath& path, int32_t operation, int32_t index)> OnArrayChanged;
    Delegate<void(TreeViewItem* item, PropertyInfo* property)> OnLeafClicked;
    Delegate<void(Edit* edit, uint32_t hints)> OnAssetButton;

    // The property flag bits that name an asset kind with a picker.
    static constexpr uint32_t kAssetHints = PropHintClassName | PropHintMaterial | PropHintSound | PropHintMusic |
                                            PropHintModel | PropHintParticle | PropHintTarget | PropHintReverb |
                                            PropHintMultiline | PropHintFont | PropHintImageFile;
    Delegate<void()> OnRefreshed;
    Delegate<void(ClassInfo* commonClass)> OnHeaderRightClick;

    ObjectList objects;
    ClassInfo* commonClass;
    bool headerMenuEnabled;
    bool rebuildPending;
    String title;

private:
    PropertyInfo* NewElementProperty(TypeInfo* elementType, int32_t index, uint32_t arrayFlags);
    void FreeElementProperties();
    void RetireWidget(Widget* widget);
    void RetireColumns();
    Widget* MakeEditor(PropertyInfo* property);
    void AddMembers(int32_t item, PropertyInfo* property);
    void RefreshArrayRows(int32_t item, TypeInfo* arrayType, void* array);
    void WrapElementEditor(int32_t element);
    void AddArrayButton(Widget* layout, const char* text, uint32_t joined, const char* tooltip, int32_t item,
                        void (PropertyView::*handler)(Button*), float weight);
    Widget* EditorOf(const TreeViewItem* item) const;
    void ShowValue(TreeViewItem* item, const String& text, bool mixed, const void* value);
    // The item whose editor is `editor`, or null for a stale editor.
    TreeViewItem* ItemOfEditor(Widget* editor, int64_t index) const;
    void CommitText(TreeViewItem* item, const String& text);
    void FireArrayChange(int32_t arrayItem, const char* label, int32_t operation, int32_t index);

    void CommitColor(ColorPicker* picker, bool floats);

    void OnEditCommitted(Edit* edit);
    void OnColorChanged(ColorPicker* picker);
    void OnFloatColorChanged(ColorPicker* picker);
    void OnComboChanged(ListBox* list, int32_t index);
    void OnAddArrayElement(Button* button);
    void OnInsertArrayElement(Button* button);
    void OnDeleteArrayElement(Button* button);
    void OnAssetButtonClicked(Button* button);

    HashSet<PropertyInfo*> elementProperties;  // owned
    Array<RefPtr<Widget>> retired;
};
