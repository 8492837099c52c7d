// The property view without OpenGL, over test classes registered with Core
// reflection: sections, rows by kind, values of one and several objects,
// edits handed to a recording owner that applies them and refreshes, array
// buttons, rebuilds and the unsafe paths (null references, shorter arrays,
// stale editors).
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"
#include "Core/Reflect/TypeInfo.h"
#include "Core/Reflect/ValueText.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/ColorPicker.h"
#include "Gui/ColorPickerDialog.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/PropertyView.h"
#include "Image/ColorTypes.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Gui/SkinFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace PropertyViewTest {

// The int32_t base has to agree with the size and alignment of 4 that RegisterOnce gives for this
// enum, and the values 0, 1 and 2 with its AddEnumValue calls.
enum class Shape : int32_t { Box = 0, Sphere = 1, Cone = 2 };

// Serves as a nested struct, as an array element and as the target of a reference, so one small
// type covers the three ways a struct can appear below a row.
struct Point {
    float x;
    float y;
};

// Four floats that carry the colour hint.
struct Tint {
    float r, g, b, a;
};

} // namespace PropertyViewTest

// These strings are the same ones RegisterOnce passes to AddBasicType and StructInfo. A new type
// needs both places changed together, or the C++ type and its registered description carry
// different names.
REFLECT_TYPE_NAME(PropertyViewTest::Shape, "PvTest::Lamp::Shape")
REFLECT_TYPE_NAME(PropertyViewTest::Point, "PvTest::Point")
REFLECT_TYPE_NAME(PropertyViewTest::Tint, "PvTest::Tint")

namespace PropertyViewTest {

// Holds one member for each kind of row the view can build: numbers, enum, name, string, structs,
// colours, fixed and growing arrays, and a reference. Tests count its rows and list them in
// registration order, so a new editable member changes their expectations.
class Lamp : public Core::Object {
public:
    static constexpr const char* kClassName = "PvTest::Lamp";
    Lamp()
        : count(0), radius(0), shape(Shape::Box), offset{0, 0}, color{0, 0, 0, 255}, tint{0, 0, 0, 1}, fixed{0, 0, 0},
          hidden(0)
    {
        // The reference points into the same object, so the Target rows have values to show
        // without set-up. NullReferenceShowsEmpty clears the pointer to get the opposite case.
        own = Point{0, 0};
        target.target = &own;
    }
    int32_t count;
    float radius;
    Shape shape;
    Name tag;
    String caption;
    Point offset;
    Image::Color color;
    Tint tint;
    int32_t fixed[3];
    Array<int32_t> values;
    Array<Point> points;
    ValueRef<Point> target;
    // Registered with no flags, which is what lets the section test prove that a member without
    // PropEditable gets no row.
    int32_t hidden;
    Point own;
};

// Derived, and its name sorts before its base's.
class Arc : public Lamp {
public:
    static constexpr const char* kClassName = "PvTest::Arc";
    Arc() : extra(0) {}
    int32_t extra;
    String model;         // model and sound hints
    Array<Name> targets;  // the actor-tag hint
};

// Describes the test types to the reflection registry. It runs from the SetUp of each test, and
// the static flag makes every call after the first return at once. It returns void because
// ASSERT_TRUE needs that.
static void RegisterOnce()
{
    static bool registered = false;
    if (registered)
        return;
    // Set before the work, because a failing ASSERT_TRUE below returns early. Later tests then
    // don't add the same types a second time.
    registered = true;
    TypeScope* global = GetGlobalTypeScope();
    // A sample object: AddProperty receives its address together with the address of one member,
    // and the distance between the two is the member's offset. The same pattern is used for Tint,
    // Lamp and Arc.
    Point point{};
    StructInfo* pointInfo = new StructInfo(Name::FromCStr("PvTest::Point"), nullptr, sizeof(Point), alignof(Point), nullptr);
    AddProperty(pointInfo, &point, &point.x, "x", PropEditable);
    AddProperty(pointInfo, &point, &point.y, "y", PropEditable);
    global->AddType(TypeInfo::FromStruct(pointInfo, pointInfo->name, TypeStruct, TypeFlagPlain));
    Tint tint{};
    StructInfo* tintInfo = new StructInfo(Name::FromCStr("PvTest::Tint"), nullptr, sizeof(Tint), alignof(Tint), nullptr);
    AddProperty(tintInfo, &tint, &tint.r, "r", PropEditable);
    AddProperty(tintInfo, &tint, &tint.g, "g", PropEditable);
    AddProperty(tintInfo, &tint, &tint.b, "b", PropEditable);
    AddProperty(tintInfo, &tint, &tint.a, "a", PropEditable);
    global->AddType(TypeInfo::FromStruct(tintInfo, tintInfo->name, TypeStruct, TypeFlagPlain));

    // Point and Tint are in the scope by now, and the Shape enum is added next, so each test type
    // is registered before the Lamp property that uses it.
    ClassInfo* lamp = ClassInfo::Make<Lamp>(Core::Object::kClassName, 0);
    lamp->AddBasicType("PvTest::Lamp::Shape", TypeEnum, 4, 4, 0)
        ->AddEnumValue("Box", 0)
        ->AddEnumValue("Sphere", 1)
        ->AddEnumValue("Cone", 2);
    Lamp s;
    // The last argument is the description, which the section test finds again as the tooltip of
    // the row's label.
    AddProperty(lamp, &s, &s.count, "count", PropEditable, "how many");
    AddProperty(lamp, &s, &s.radius, "radius", PropEditable);
    AddProperty(lamp, &s, &s.shape, "shape", PropEditable);
    AddProperty(lamp, &s, &s.tag, "tag", PropEditable);
    AddProperty(lamp, &s, &s.caption, "caption", PropEditable);
    AddProperty(lamp, &s, &s.offset, "offset", PropEditable);
    AddProperty(lamp, &s, &s.color, "color", PropEditable);
    // The hint turns a struct of four floats into a colour row. The color member above has no hint
    // and still gets a ColorPicker, from its type alone.
    AddProperty(lamp, &s, &s.tint, "tint", PropEditable | PropHintColor);
    AddProperty(lamp, &s, &s.fixed, "fixed", PropEditable);
    AddProperty(lamp, &s, &s.values, "values", PropEditable);
    AddProperty(lamp, &s, &s.points, "points", PropEditable);
    AddProperty(lamp, &s, &s.target, "target", PropEditable);
    AddProperty(lamp, &s, &s.hidden, "hidden", 0);
    ASSERT_TRUE(ClassRegistry::AddClass(lamp));

    // The base class is given by name, so Lamp is added to the registry before Arc is made.
    ClassInfo* arc = ClassInfo::Make<Arc>(Lamp::kClassName, 0);
    Arc a;
    AddProperty(arc, &a, &a.extra, "extra", PropEditable);
    // Two hints on one member let the asset test check that the button hands over the whole mask
    // and not just a single bit.
    AddProperty(arc, &a, &a.model, "model", PropEditable | PropHintModel | PropHintSound);
    AddProperty(arc, &a, &a.targets, "targets", PropEditable | PropHintTarget);
    ASSERT_TRUE(ClassRegistry::AddClass(arc));
}

// Applies every edit as the editor would and logs it.
struct RecordingOwner {
    // Binds the view's edit delegates to lambdas that capture this. The owner therefore has to
    // stay where it was built, and its destructor resets the delegates, since the view lives on in
    // the fixture after a local owner is gone.
    explicit RecordingOwner(PropertyView* propertyView) : view(propertyView)
    {
        view->OnBeginEdit = Delegate<void(const String&)>::FromLambda(
            [this](const String& label) { log.push_back(std::string("begin ") + label.CStr()); });
        // The view sends this after the last change of an edit. Refreshing here, once the values
        // are written, is what makes the rows show the new state; the log entry comes first.
        view->OnEndEdit = Delegate<void()>::FromLambda([this]() {
            log.push_back("end");
            if (refreshOnEnd)
                view->Refresh();
        });
        view->OnPropertyChanged = Delegate<bool(Core::Object*, const PropertyPath&, const String&)>::FromLambda(
            [this](Core::Object* object, const PropertyPath& path, const String& text) {
                // Logged before the write, so a text that the member rejects still leaves an
                // entry. An edit of "5" on object a gives "set a 5".
                log.push_back(std::string("set ") + Tag(object) + " " + text.CStr());
                // Runs between the log entry and the write, so a test can change the view's object
                // list in the middle of an edit. The write below still goes to the object passed
                // in.
                if (onChange)
                    onChange();
                return path.SetValueFromText(object, text.CStr());
            });
        // The entry holds the operation number and the index: "array lamp 7 1" is a delete of
        // element 1.
        view->OnArrayChanged = Delegate<void(Core::Object*, const PropertyPath&, int32_t, int32_t)>::FromLambda(
            [this](Core::Object* object, const PropertyPath& path, int32_t operation, int32_t index) {
                log.push_back(std::string("array ") + Tag(object) + " " + std::to_string(operation) + " " +
                              std::to_string(index));
                Apply(object, path, operation, index);
            });
        view->OnRefreshed = Delegate<void()>::FromLambda([this]() { refreshes++; });
    }
    ~RecordingOwner()
    {
        view->OnBeginEdit.Reset();
        view->OnEndEdit.Reset();
        view->OnArrayChanged.Reset();
        view->OnRefreshed.Reset();
        view->OnPropertyChanged.Reset();
    }
    static std::string Tag(Core::Object* object) { return object->name.ToString().CStr(); }
    // Carries out an array operation through the type-erased array functions of the property's
    // type, so it works for any element type. The path must lead to an array that exists in this
    // object. An operation other than the three below changes nothing.
    static void Apply(Core::Object* object, const PropertyPath& path, int32_t operation, int32_t index)
    {
        const PropertyInfo* property = path.Resolve(object);
        void* array = path.GetValueAddress(object, 0);
        ASSERT_TRUE(property && array);
        const ArrayOperations& ops = property->type->arrayOps;
        // Append ignores the index and grows the array by one: with 3 elements, the count 3 plus 1
        // gives a resize to 4.
        if (operation == kPropertyArrayAppend)
            ops(ArrayOpResize, array, nullptr, int32_t(ops(ArrayOpCount, array, nullptr, 0)) + 1);
        else if (operation == kPropertyArrayInsert)
            ops(ArrayOpInsert, array, nullptr, index);
        else if (operation == kPropertyArrayDelete)
            ops(ArrayOpRemove, array, nullptr, index);
    }
    // Returns the log and leaves it empty, so each expectation covers just the entries since the
    // last call. Tests also call it to throw away what their set-up logged.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    PropertyView* view;
    std::vector<std::string> log;
    // Set to false to see what the view does by itself when its owner doesn't refresh it.
    bool refreshOnEnd = true;
    // Counts each OnRefreshed call, whether the refresh was started by the view or by this owner.
    // Tests compare differences and not totals.
    int32_t refreshes = 0;
    std::function<void()> onChange;
};

} // namespace PropertyViewTest

using namespace PropertyViewTest;

static String S(const char* text) { return String::StringFromCStr(text); }

class PropertyViewFixture : public GuiHarness {
protected:
    // The base class goes first because the view is added to its gui, and the types are registered
    // before a test can create an object of them. The size of 400 by 290 is relied on by
    // ClickButton and by the tile counts of the last test.
    void SetUp() override
    {
        GuiHarness::SetUp();
        RegisterOnce();
        view = new PropertyView();
        gui->GetRoot()->AddChild(view, 0.0f, -1);
        view->SetSize(400, 290);
    }
    template<class T>
    T* New(const char* name)
    {
        // Created by class name through the registry, so the object has its reflected class. The
        // cast is right because T's own kClassName picks the class.
        T* object = static_cast<T*>(ClassRegistry::CreateObject(Name::FromCStr(T::kClassName)));
        object->name = Name::FromCStr(name);
        // The fixture keeps a reference until the test is over, so the raw pointer stays usable
        // after the view has dropped the object from its list.
        held.Add(ObjectPtr<Core::Object>(object));
        return object;
    }
    // Shows the objects and runs one update. SetObjects only marks the rebuild as pending; the
    // rows come into being in the update, so they can't be looked up before it.
    void Show(std::initializer_list<Core::Object*> list)
    {
        PropertyView::ObjectList objects;
        for (Core::Object* object : list)
            objects.Add(ObjectPtr<Core::Object>(object));
        view->SetObjects(objects);
        gui->Update(0.0f);
    }
    // The item at a path of row texts ("Lamp (PvTest)/Offset/X"), or -1.
    int32_t Row(const std::string& path) const
    {
        // Goes down one level for each part between slashes, comparing the exact row text. "Lamp
        // (PvTest)/Offset/X" takes three passes: the section, the struct, then its member. The
        // index is good only until the next rebuild, so tests look rows up again by path.
        const Array<int32_t>* level = &view->rootItem->children;
        int32_t found = -1;
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos)
                end = path.size();
            const std::string part = path.substr(start, end - start);
            found = -1;
            // There is no break, so among siblings with equal text the last one wins.
            for (int32_t index : *level)
                if (view->GetItem(index)->text.CStr() == part)
                    found = index;
            if (found < 0)
                return -1;
            // The children of the match become the next level. After the last part, end is the
            // length of the path, so start passes it and the loop stops.
            level = &view->GetItem(found)->children;
            start = end + 1;
        }
        return found;
    }
    // The editor of a row: the value widget, or the first child of the
    // wrapper of an array element.
    Widget* Editor(const std::string& path) const
    {
        const int32_t index = Row(path);
        EXPECT_GE(index, 0) << path;
        if (index < 0)
            return nullptr;
        Widget* value = view->GetItem(index)->value.Get();
        // An editor carries its item's index in userValue, while a wrapper has -1. Only one
        // wrapper is opened: an array's own HorzLayout carries an index and is returned as it is,
        // and so is the layout of a hinted array element.
        if (value->userValue == -1 && value->GetChildCount() > 0)
            value = value->GetChild(0);
        return value;
    }
    // What the row shows: the edit's, label's or combo box's text.
    std::string Shown(const std::string& path) const
    {
        // The strings in angle brackets keep a missing or unexpected widget apart from an empty
        // text, which is a real result here: it stands for mixed values or a null reference.
        Widget* editor = Editor(path);
        if (!editor)
            return "<none>";
        // Arrays and hinted elements put their label or edit first in the layout, with the button
        // after it.
        if (editor->className == Name::FromCStr("HorzLayout"))
            editor = editor->GetChild(0);
        if (editor->className == Name::FromCStr("Edit"))
            return static_cast<Edit*>(editor)->text.CStr();
        if (editor->className == Name::FromCStr("Label"))
            return static_cast<Label*>(editor)->text.CStr();
        if (editor->className == Name::FromCStr("ComboBox"))
            return static_cast<ComboBox*>(editor)->edit->text.CStr();
        return "<" + std::string(editor->className.ToString().CStr()) + ">";
    }
    // Commits a text by calling OnAccept directly, without focus or key events;
    // TypingAndEnterCommitThroughTheContext covers that route. A failed ASSERT leaves this helper
    // only, and the test goes on.
    void Type(const std::string& path, const char* text)
    {
        Edit* edit = static_cast<Edit*>(Editor(path));
        ASSERT_TRUE(edit && edit->className == Name::FromCStr("Edit")) << path;
        edit->SetText(S(text));
        edit->OnAccept(edit);
    }
    // Gives the texts of the direct children in display order. The path has to name a live row,
    // because its index is used without a check.
    std::vector<std::string> Children(const std::string& path) const
    {
        std::vector<std::string> texts;
        for (int32_t index : view->GetItem(Row(path))->children)
            texts.push_back(view->GetItem(index)->text.CStr());
        return texts;
    }
    // Rows in the name column that belong to no live item.
    int32_t StrayRows() const
    {
        // Compares every widget in the name column with the row of every item. A widget that
        // matches none was left behind by a rebuild or a removal, so the expected result is 0.
        int32_t stray = 0;
        for (int32_t i = 0; i < view->nameColumn->GetChildCount(); i++) {
            bool owned = false;
            for (int32_t k = 0; k < view->GetItemCount(); k++)
                owned = owned || view->GetItem(k)->row.Get() == view->nameColumn->GetChild(i);
            stray += owned ? 0 : 1;
        }
        return stray;
    }
    Button* ButtonIn(Widget* parentWidget, const char* text) const
    {
        // The loop condition includes the parent, so a null parent simply gives nullptr. Only
        // direct children are searched.
        for (int32_t i = 0; parentWidget && i < parentWidget->GetChildCount(); i++) {
            Widget* child = parentWidget->GetChild(i);
            if (child->className == Name::FromCStr("Button") && static_cast<Button*>(child)->text == text)
                return static_cast<Button*>(child);
        }
        return nullptr;
    }
    // Searches the row's whole value widget and not its editor, because "+", "-" and the "..." of
    // a plain hinted row sit beside the editor in the wrapper.
    Button* ElementButton(const std::string& path, const char* text) const
    {
        return ButtonIn(view->GetItem(Row(path))->value.Get(), text);
    }
    // Clicks with mouse events through the context, so layout, hit testing and hover state are
    // tested along with the button's handler.
    void ClickButton(Button* button)
    {
        ASSERT_NE(button, nullptr);
        // A test may just have expanded or refreshed a row, so the columns are laid out before any
        // rectangle is read.
        view->LayoutColumns();
        // Scrolled into the window first, as a user would.
        for (int32_t i = 0; i < 10 && button->GetScreenRect().y + button->GetScreenRect().height > 290; i++)
            view->OnMouseWheel(-1.0f);
        // Read again after the scrolling, which has moved the button. The click goes to its
        // centre.
        const Image::Rect r = button->GetScreenRect();
        ASSERT_LT(r.y + r.height, 290) << "below the window";
        // The move comes before the press, and the check below proves that this button is the one
        // under the pointer. Otherwise a covered button would show up only as a missing log entry.
        Send(MousePosition(r.x + r.width / 2, r.y + r.height / 2));
        EXPECT_EQ(button->flags & kWidgetHovered, uint32_t(kWidgetHovered)) << r.x << " " << r.y << " " << r.width << " " << r.height;
        Send(MouseButton(1, true));
        Send(MouseButton(1, false));
    }

    PropertyView* view = nullptr;
    Array<ObjectPtr<Core::Object>> held;
};

// A section's text is the class name followed by its scope in brackets, so PvTest::Lamp becomes
// this.
static const char* kLamp = "Lamp (PvTest)";

TEST_F(PropertyViewFixture, SectionsOfTheCommonClassSortedByName)
{
    Lamp* lamp = New<Lamp>("lamp");
    Arc* arc = New<Arc>("arc");
    Show({arc});
    EXPECT_STREQ(view->title.CStr(), "1 PvTest::Arc");
    // Core::Object's own editable name gives the first section.
    ASSERT_EQ(view->rootItem->children.Count(), 3);
    // The order follows the full names: Core::Object, PvTest::Arc, PvTest::Lamp. Sorting by the
    // shown texts would put Arc first, and sorting by inheritance would put Lamp before Arc.
    EXPECT_STREQ(view->GetItem(view->rootItem->children[0])->text.CStr(), "Object (Core)");
    EXPECT_STREQ(view->GetItem(view->rootItem->children[1])->text.CStr(), "Arc (PvTest)");
    EXPECT_STREQ(view->GetItem(view->rootItem->children[2])->text.CStr(), kLamp);
    for (int32_t header : view->rootItem->children) {
        EXPECT_EQ(view->GetItem(header)->userData, nullptr);
        EXPECT_STREQ(view->GetItem(header)->label->fontName.CStr(), "label_bold");
    }
    // Rows keep the order of registration, and the member name gets a capital first letter: extra
    // becomes Extra.
    EXPECT_EQ(Children("Arc (PvTest)"), (std::vector<std::string>{"Extra", "Model", "Targets"}));

    // A base and a derived object: only the base's chain.
    Show({lamp, arc});
    EXPECT_STREQ(view->title.CStr(), "2 PvTest::Lamp");
    // The two sections are Object and Lamp. Arc's own section is gone because the Lamp object has
    // none of its members.
    ASSERT_EQ(view->rootItem->children.Count(), 2);
    EXPECT_EQ(Row("Arc (PvTest)"), -1);
    EXPECT_EQ(Children(kLamp), (std::vector<std::string>{"Count", "Radius", "Shape", "Tag", "Caption", "Offset", "Color",
                                                          "Tint", "Fixed", "Values", "Points", "Target"}));
    EXPECT_EQ(Row(std::string(kLamp) + "/Hidden"), -1);  // not editable: no row
    EXPECT_STREQ(view->GetItem(Row(std::string(kLamp) + "/Count"))->label->tooltip.CStr(), "how many");

    // Null entries are dropped.
    Show({nullptr, lamp});
    EXPECT_STREQ(view->title.CStr(), "1 PvTest::Lamp");
    EXPECT_EQ(view->GetObjects().Count(), 1);

    // Nothing to show: no sections, no title, no rows left behind.
    Show({});
    // The items are gone and the title is cleared once Show returns. The column widgets are
    // checked after one more update.
    EXPECT_EQ(view->GetItemCount(), 0);
    EXPECT_EQ(view->commonClass, nullptr);
    EXPECT_TRUE(view->title.IsEmpty());
    gui->Update(0.0f);
    EXPECT_EQ(view->nameColumn->GetChildCount(), 0);
    EXPECT_EQ(view->valueColumn->GetChildCount(), 0);
}

TEST_F(PropertyViewFixture, RowsByKindShowValues)
{
    Lamp* lamp = New<Lamp>("lamp");
    lamp->count = 7;
    lamp->radius = 2.5f;
    lamp->shape = Shape::Sphere;
    lamp->tag = Name::FromCStr("main");
    lamp->caption = S("hello");
    lamp->offset = Point{1, 2};
    lamp->fixed[1] = 5;
    lamp->values.Add(4);
    lamp->values.Add(6);
    lamp->own = Point{3, 4};
    Show({lamp});
    const std::string l = std::string(kLamp) + "/";
    // The row path below the section, the class expected for its editor, and the text it shows.
    struct Case { std::string row; const char* widget; const char* shown; };
    const Case cases[] = {
        {"Count", "Edit", "7"},
        {"Radius", "Edit", "2.5"},
        {"Shape", "ComboBox", "Sphere"},
        {"Tag", "Edit", "main"},
        {"Caption", "Edit", "hello"},
        {"Offset", "Label", "{1, 2}"},
        {"Offset/X", "Edit", "1"},
        {"Fixed", "Label", "[0, 5, 0]"},
        {"Fixed/[1]", "Edit", "5"},
        {"Values", "HorzLayout", "[4, 6]"},
        {"Values/[1]", "Edit", "6"},
        {"Target", "Label", "{3, 4}"},  // a reference shows its target
        {"Target/Y", "Edit", "4"},
    };
    for (const Case& c : cases) {
        Widget* editor = Editor(l + c.row);
        ASSERT_NE(editor, nullptr) << c.row;
        EXPECT_STREQ(editor->className.ToString().CStr(), c.widget) << c.row;
        EXPECT_EQ(Shown(l + c.row), c.shown) << c.row;
        // This index is the link from an editor back to its row, and it is what Editor relies on
        // to tell an editor from a wrapper.
        EXPECT_EQ(editor->userValue, Row(l + c.row)) << c.row;
    }
    // The combo box's index is on its popup list; enumerators in order.
    ComboBox* combo = static_cast<ComboBox*>(Editor(l + "Shape"));
    EXPECT_EQ(combo->list->userValue, Row(l + "Shape"));
    EXPECT_EQ(combo->GetItemCount(), 3);
    // Sphere is the second enumerator, so its index in the list is 1.
    EXPECT_EQ(combo->list->GetSelected(), 1);
    // Structs and arrays start collapsed; their labels are black.
    for (const char* row : {"Offset", "Fixed", "Values", "Target"}) {
        // Both sides are checked: the parent's state, and that its first child's row is really
        // hidden.
        EXPECT_TRUE(view->GetItem(Row(l + row))->IsCollapsed()) << row;
        EXPECT_FALSE(view->GetItem(Row(l + row + "/" + Children(l + row)[0]))->row->IsVisible()) << row;
    }
    EXPECT_EQ(static_cast<Label*>(Editor(l + "Offset"))->color, 0xFF000000u);
    EXPECT_EQ(Children(l + "Fixed"), (std::vector<std::string>{"[0]", "[1]", "[2]"}));
}

TEST_F(PropertyViewFixture, MixedValuesShowEmptyAndAnEditSetsEveryObject)
{
    Lamp* a = New<Lamp>("a");
    Lamp* b = New<Lamp>("b");
    a->count = 1;
    b->count = 2;
    a->shape = Shape::Cone;
    b->shape = Shape::Box;
    // The one member with equal values, to show beside the mixed ones that a shared value is still
    // displayed.
    a->radius = b->radius = 3.0f;
    RecordingOwner owner(view);
    Show({a, b});
    const std::string l = std::string(kLamp) + "/";
    EXPECT_EQ(Shown(l + "Count"), "");
    EXPECT_EQ(Shown(l + "Shape"), "");
    EXPECT_EQ(static_cast<ComboBox*>(Editor(l + "Shape"))->list->GetSelected(), -1);
    EXPECT_EQ(Shown(l + "Radius"), "3");
    owner.Take();
    Type(l + "Count", "5");
    // One begin and end pair encloses the whole edit, with one change per object in list order. A
    // plain value edit has an empty label, which leaves the space after "begin".
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{"begin ", "set a 5", "set b 5", "end"}));
    EXPECT_EQ(a->count, 5);
    EXPECT_EQ(b->count, 5);
    EXPECT_EQ(Shown(l + "Count"), "5");

    // A pick in the combo box goes the same way, with the item's text.
    ComboBox* combo = static_cast<ComboBox*>(Editor(l + "Shape"));
    // Index 1 is handed on as the text "Sphere", so a pick travels the same text route as typing.
    combo->OnSelect(combo->list.Get(), 1);
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{"begin ", "set a Sphere", "set b Sphere", "end"}));
    EXPECT_EQ(a->shape, Shape::Sphere);
    EXPECT_EQ(b->shape, Shape::Sphere);
    EXPECT_EQ(Shown(l + "Shape"), "Sphere");
    EXPECT_EQ(combo->list->GetSelected(), 1);

    // A rejected text shows the stored value again.
    Type(l + "Radius", "not a number");
    EXPECT_EQ(Shown(l + "Radius"), "3");
}

// No delegate is bound here, so the view writes the values itself. It also updates the parent
// labels, as the last two checks show with no Refresh call in the test.
TEST_F(PropertyViewFixture, WithoutOwnerEditsWriteThroughPaths)
{
    Lamp* lamp = New<Lamp>("lamp");
    lamp->values.Add(1);
    lamp->values.Add(2);
    Show({lamp});
    const std::string l = std::string(kLamp) + "/";
    Type(l + "Count", "12");
    Type(l + "Caption", "a caption");
    Type(l + "Offset/Y", "-1.5");
    Type(l + "Fixed/[2]", "9");
    Type(l + "Values/[1]", "8");
    Type(l + "Target/X", "0.25");
    EXPECT_EQ(lamp->count, 12);
    EXPECT_STREQ(lamp->caption.CStr(), "a caption");
    // An exact comparison is fine, since -1.5 and the 0.25 used below have exact float
    // representations.
    EXPECT_EQ(lamp->offset.y, -1.5f);
    EXPECT_EQ(lamp->fixed[2], 9);
    EXPECT_EQ(lamp->values[1], 8);
    EXPECT_EQ(lamp->own.x, 0.25f);
    EXPECT_EQ(Shown(l + "Values"), "[1, 8]");
    EXPECT_EQ(Shown(l + "Offset"), "{0, -1.5}");
}

TEST_F(PropertyViewFixture, TypingAndEnterCommitThroughTheContext)
{
    Lamp* lamp = New<Lamp>("lamp");
    RecordingOwner owner(view);
    Show({lamp});
    Edit* edit = static_cast<Edit*>(Editor(std::string(kLamp) + "/Count"));
    // The edit starts with "0" from the object. Clearing it first makes the two typed digits the
    // whole text.
    edit->SetText(String());
    edit->SetFocus();
    owner.Take();
    ASSERT_TRUE(edit->HasFocus());
    Send(CharEvent('4'));
    Send(CharEvent('2'));
    EXPECT_STREQ(edit->text.CStr(), "42");
    Send(CharEvent(13));  // Enter arrives as a character
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{"begin ", "set lamp 42", "end"}));
    EXPECT_EQ(lamp->count, 42);
}

TEST_F(PropertyViewFixture, ArrayButtonsHandOperationsToTheOwner)
{
    Lamp* lamp = New<Lamp>("lamp");
    for (int32_t v : {10, 11, 12})
        lamp->values.Add(v);
    RecordingOwner owner(view);
    Show({lamp});
    const std::string values = std::string(kLamp) + "/Values";
    EXPECT_EQ(Children(values), (std::vector<std::string>{"[0]", "[1]", "[2]"}));
    for (const char* element : {"/[0]", "/[1]", "/[2]"}) {
        EXPECT_NE(ElementButton(values + element, "+"), nullptr);
        EXPECT_NE(ElementButton(values + element, "-"), nullptr);
        // The two buttons of an element sit side by side: "+" joins on its right edge and "-" on
        // its left.
        EXPECT_EQ(ElementButton(values + element, "+")->flags & kWidgetJoinMask, uint32_t(kWidgetJoinRight));
        EXPECT_EQ(ElementButton(values + element, "-")->flags & kWidgetJoinMask, uint32_t(kWidgetJoinLeft));
    }
    Button* add = ButtonIn(Editor(values), "[+]");
    ASSERT_NE(add, nullptr);
    EXPECT_STREQ(add->tooltip.CStr(), "add new array element at the end");
    view->GetItem(Row(values))->Toggle(view, true);  // expanded, so the buttons can be clicked
    owner.Take();

    // "-" on [1]: the owner removes it and refreshes; two rows remain.
    ClickButton(ElementButton(values + "/[1]", "-"));
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{"begin Delete array element", "array lamp 7 1", "end"}));
    EXPECT_EQ(Children(values), (std::vector<std::string>{"[0]", "[1]"}));
    // Removing 11 from [10, 11, 12] moves 12 down into [1]. The row [1] therefore stays and shows
    // a new value, and the last row is the one that goes.
    EXPECT_EQ(Shown(values + "/[1]"), "12");
    EXPECT_EQ(StrayRows(), 0);
    gui->Update(0.0f);  // the retired row goes now

    // "+" on [0] inserts before it.
    ClickButton(ElementButton(values + "/[0]", "+"));
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{"begin Insert array element", "array lamp 4 0", "end"}));
    EXPECT_EQ(Children(values), (std::vector<std::string>{"[0]", "[1]", "[2]"}));
    // The owner inserts without giving a value, and the new first element reads 0.
    EXPECT_EQ(Shown(values), "[0, 10, 12]");

    // "[+]" appends and leaves the array expanded.
    view->GetItem(Row(values))->Toggle(view, true);
    EXPECT_TRUE(view->GetItem(Row(values))->IsCollapsed());
    // This is the button fetched at the start. It still works after two refreshes because they
    // change the element rows and leave the array's own row in place.
    add->OnClick(add);
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{"begin Add array element", "array lamp 6 0", "end"}));
    EXPECT_EQ(Children(values), (std::vector<std::string>{"[0]", "[1]", "[2]", "[3]"}));
    EXPECT_FALSE(view->GetItem(Row(values))->IsCollapsed());
    EXPECT_TRUE(view->GetItem(Row(values + "/[3]"))->row->IsVisible());
    EXPECT_EQ(lamp->values.Count(), 4);
    EXPECT_EQ(StrayRows(), 0);
}

TEST_F(PropertyViewFixture, ViewDoesNotRefreshItselfAfterArrayChanges)
{
    Lamp* lamp = New<Lamp>("lamp");
    lamp->values.Add(1);
    RecordingOwner owner(view);
    owner.refreshOnEnd = false;
    Show({lamp});
    const std::string values = std::string(kLamp) + "/Values";
    Button* add = ButtonIn(Editor(values), "[+]");
    add->OnClick(add);
    EXPECT_EQ(lamp->values.Count(), 2);
    // The owner has already grown the array to 2, yet there is still one row. Bringing the rows up
    // to date is the owner's job, done by calling Refresh.
    EXPECT_EQ(Children(values).size(), 1u);
    view->Refresh();
    EXPECT_EQ(Children(values).size(), 2u);
}

TEST_F(PropertyViewFixture, ElementRowsBelowACollapsedArrayStayHidden)
{
    Lamp* lamp = New<Lamp>("lamp");
    lamp->values.Add(1);
    Show({lamp});
    const std::string values = std::string(kLamp) + "/Values";
    ASSERT_TRUE(view->GetItem(Row(values))->IsCollapsed());
    // Changed behind the view's back, so the new row is made by Refresh while its parent is
    // collapsed. It has to start out hidden.
    lamp->values.Add(2);
    view->Refresh();
    ASSERT_EQ(Children(values).size(), 2u);
    EXPECT_FALSE(view->GetItem(Row(values + "/[1]"))->row->IsVisible());
    // The name and the value are separate widgets in separate columns, so both have to follow the
    // collapsed state.
    EXPECT_FALSE(view->GetItem(Row(values + "/[1]"))->value->IsVisible());
    view->GetItem(Row(values))->Toggle(view, true);
    EXPECT_TRUE(view->GetItem(Row(values + "/[1]"))->row->IsVisible());
    EXPECT_TRUE(view->GetItem(Row(values + "/[1]"))->value->IsVisible());
}

TEST_F(PropertyViewFixture, ShorterArrayOfASecondObjectReadsNothingPastIt)
{
    Lamp* a = New<Lamp>("a");
    Lamp* b = New<Lamp>("b");
    for (int32_t v : {1, 2, 3}) {
        a->values.Add(v);
        b->values.Add(v);
    }
    Show({a, b});
    const std::string values = std::string(kLamp) + "/Values";
    ASSERT_EQ(Children(values).size(), 3u);
    b->values.Resize(1);
    // Resizing alone could leave the old 2 and 3 in spare capacity, where a read past the end
    // would find matching values and go unnoticed.
    b->values.ShrinkToFit();
    view->Refresh();
    // Mixed: the rows stay, the value is empty, nothing is read past b's end.
    EXPECT_EQ(Children(values).size(), 3u);
    EXPECT_EQ(Shown(values), "");
    EXPECT_EQ(Shown(values + "/[0]"), "1");
    // The object a still has 3 here, but b has no element 2. A missing value counts as different,
    // so the row is empty.
    EXPECT_EQ(Shown(values + "/[2]"), "");
    EXPECT_EQ(view->GetItemData(b, Row(values + "/[2]")), nullptr);
    EXPECT_NE(view->GetItemData(a, Row(values + "/[2]")), nullptr);
}

TEST_F(PropertyViewFixture, NullReferenceShowsEmpty)
{
    Lamp* lamp = New<Lamp>("lamp");
    lamp->target.target = nullptr;
    Lamp* other = New<Lamp>("other");
    Show({lamp});
    const std::string target = std::string(kLamp) + "/Target";
    EXPECT_EQ(Shown(target), "");
    EXPECT_EQ(Shown(target + "/X"), "");
    EXPECT_EQ(view->GetItemData(lamp, Row(target + "/X")), nullptr);
    // There is no value to compare afterwards. The check is that the edit gets through a null
    // reference and the test reaches the next lines.
    Type(target + "/X", "3");  // nothing to write into
    // Against a second object with a target, the values count as mixed.
    Show({other, lamp});
    EXPECT_EQ(Shown(target), "");
    // x is the first member of Point, so its address equals that of own.
    EXPECT_EQ(view->GetItemData(other, Row(target + "/X")), &other->own);
}

TEST_F(PropertyViewFixture, RebuildReplacesRowsAndStaleEditorsDoNothing)
{
    Lamp* a = New<Lamp>("a");
    Arc* b = New<Arc>("b");
    RecordingOwner owner(view);
    Show({a});
    const int32_t rows = view->nameColumn->GetChildCount();
    // Each item owns one widget in the name column, which makes the two counts comparable. The
    // number is kept for the repeated rebuilds at the end.
    EXPECT_EQ(rows, view->GetItemCount());
    // The RefPtr keeps this edit alive after the rebuild has removed its row, so the test can go
    // on using it as a late event would.
    RefPtr<Edit> stale = static_cast<Edit*>(Editor(std::string(kLamp) + "/Count"));

    // SetObjects from inside the owner's handler: the rebuild waits for the
    // update, and the handler finishes on held data.
    owner.onChange = [&]() {
        PropertyView::ObjectList list;
        list.Add(ObjectPtr<Core::Object>(b));
        view->SetObjects(list);
    };
    owner.Take();
    Type(std::string(kLamp) + "/Count", "3");
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{"begin ", "set a 3", "end"}));
    // The edit began on a, so a receives the value although the list already holds b.
    EXPECT_EQ(a->count, 3);
    owner.onChange = nullptr;
    EXPECT_TRUE(view->rebuildPending);
    // The items are dropped as soon as SetObjects is called, and new ones come with the update. In
    // between, the old editor's index has no item to lead to.
    EXPECT_EQ(view->GetItemCount(), 0);
    // Before the rebuild, the old editor reaches nothing.
    stale->SetText(S("99"));
    stale->OnAccept(stale.Get());
    EXPECT_TRUE(owner.Take().empty());

    gui->Update(0.0f);
    EXPECT_EQ(view->nameColumn->GetChildCount(), view->GetItemCount());
    EXPECT_EQ(view->valueColumn->GetChildCount(), view->GetItemCount());
    EXPECT_EQ(StrayRows(), 0);
    EXPECT_EQ(stale->parent, nullptr);
    // The old editor's index now names another row: it still writes nothing.
    stale->OnAccept(stale.Get());
    // Indices are given out again by the rebuild, so the number in the old editor is in range once
    // more. An index check alone would let this edit through to b.
    EXPECT_TRUE(owner.Take().empty());
    EXPECT_EQ(a->count, 3);
    EXPECT_EQ(b->count, 0);

    // Rebuilding again and again leaves no rows behind.
    for (int32_t i = 0; i < 3; i++)
        Show({a});
    EXPECT_EQ(view->nameColumn->GetChildCount(), rows);
    EXPECT_EQ(StrayRows(), 0);
}

TEST_F(PropertyViewFixture, RemoveItemTreeKeepsOtherIndices)
{
    Lamp* lamp = New<Lamp>("lamp");
    Show({lamp});
    const std::string l = std::string(kLamp) + "/";
    const int32_t offset = Row(l + "Offset");
    const int32_t x = Row(l + "Offset/X");
    const int32_t color = Row(l + "Color");
    TreeViewItem* colorItem = view->GetItem(color);
    const int32_t count = view->GetItemCount();
    const int32_t rows = view->nameColumn->GetChildCount();
    view->RemoveItemTree(offset);
    // Removed items keep their slots, so the count stays the same. The indices held by other
    // editors and items go on naming the same rows.
    EXPECT_EQ(view->GetItemCount(), count);
    EXPECT_EQ(view->GetItem(color), colorItem);
    // Three widgets go from each column: Offset itself and its children X and Y.
    EXPECT_EQ(view->nameColumn->GetChildCount(), rows - 3);
    EXPECT_EQ(view->valueColumn->GetChildCount(), rows - 3);
    EXPECT_EQ(Row(l + "Offset"), -1);
    EXPECT_EQ(view->GetItem(x)->userData, nullptr);
    EXPECT_EQ(view->GetItemData(lamp, x), nullptr);
    // Walks over the items while the removed ones still have their slots, so it has to cope with
    // items that carry no property.
    view->RefreshValues();
    // A new child of the section lands after the section's remaining rows.
    const int32_t added = view->AddPropertyItem(Row(kLamp),
                                                lamp->GetClass()->FindProperty(Name::FromCStr("count"), false));
    // Lamp is the last section, so the end of its rows is also the end of the whole column.
    EXPECT_EQ(view->nameColumn->IndexOfChild(view->GetItem(added)->row.Get()), view->nameColumn->GetChildCount() - 1);
}

TEST_F(PropertyViewFixture, LeafClicksAndHeaderMenu)
{
    Lamp* lamp = New<Lamp>("lamp");
    Show({lamp});
    std::vector<std::string> clicks;
    // This lambda and the next capture locals by reference, so both delegates are reset before the
    // test returns.
    view->OnLeafClicked = Delegate<void(TreeViewItem*, PropertyInfo*)>::FromLambda(
        [&](TreeViewItem* item, PropertyInfo* property) { clicks.push_back(std::string(item->text.CStr()) + " " + property->name.ToString().CStr()); });
    int32_t headerClicks = 0;
    view->OnHeaderRightClick = Delegate<void(ClassInfo*)>::FromLambda([&](ClassInfo* c) {
        EXPECT_EQ(c, lamp->GetClass());
        headerClicks++;
    });
    const std::string l = std::string(kLamp) + "/";
    view->OnItemClick(view->GetItem(Row(l + "Count")));
    EXPECT_EQ(clicks, std::vector<std::string>{"Count count"});
    view->OnItemClick(view->GetItem(Row(l + "Offset")));  // has children: toggles
    EXPECT_FALSE(view->GetItem(Row(l + "Offset"))->IsCollapsed());
    EXPECT_EQ(clicks.size(), 1u);
    TreeViewItem* header = view->GetItem(Row(kLamp));
    view->OnItemRightClick(header);
    // The header menu is off until headerMenuEnabled is set. After that, a right click on a
    // property row still doesn't trigger it.
    EXPECT_EQ(headerClicks, 0);
    view->headerMenuEnabled = true;
    view->OnItemRightClick(view->GetItem(Row(l + "Count")));
    EXPECT_EQ(headerClicks, 0);
    view->OnItemRightClick(header);
    EXPECT_EQ(headerClicks, 1);
    view->OnLeafClicked.Reset();
    view->OnHeaderRightClick.Reset();
}

TEST_F(PropertyViewFixture, PathsNameMembersAndElements)
{
    Lamp* lamp = New<Lamp>("lamp");
    lamp->points.Add(Point{1, 2});
    lamp->points.Add(Point{3, 4});
    Show({lamp});
    PropertyPath path;
    view->BuildPropertyPath(lamp, Row(std::string(kLamp) + "/Points/[1]/Y"), path);
    // One element for each step: the member points, the array element [1], and the member y. The
    // section header adds none.
    ASSERT_EQ(path.elements.Count(), 3);
    EXPECT_STREQ(path.elements[0].name.ToString().CStr(), "points");
    EXPECT_EQ(path.elements[0].kind, int32_t(TypeArray));
    EXPECT_TRUE(path.elements[1].name.IsNull());
    // An array element has no name and is found by its offset alone: index 1 times the size of a
    // Point.
    EXPECT_EQ(path.elements[1].offset, int32_t(sizeof(Point)));
    EXPECT_EQ(path.elements[1].kind, int32_t(TypeStruct));
    EXPECT_STREQ(path.elements[2].name.ToString().CStr(), "y");
    EXPECT_EQ(path.GetValueAddress(lamp, 0), &lamp->points[1].y);
    Type(std::string(kLamp) + "/Points/[1]/Y", "7");
    EXPECT_EQ(lamp->points[1].y, 7.0f);
    // Editing one member also updates the text of the struct row above it.
    EXPECT_EQ(Shown(std::string(kLamp) + "/Points/[1]"), "{3, 7}");
}

TEST_F(PropertyViewFixture, AssetRowsHandTheirEditAndHintsToTheOwner)
{
    Arc* arc = New<Arc>("arc");
    arc->model = S("crate");
    arc->targets.Add(Name::FromCStr("door"));
    Show({arc});
    RecordingOwner owner(view);
    std::vector<std::pair<Edit*, uint32_t>> asked;
    view->OnAssetButton = Delegate<void(Edit*, uint32_t)>::FromLambda(
        [&](Edit* edit, uint32_t hints) { asked.push_back({edit, hints}); });
    const std::string a = "Arc (PvTest)/";
    // Expanded and updated first, because the button of an element can't be clicked while its row
    // is hidden.
    view->GetItem(Row(a + "Targets"))->Toggle(view, true);
    gui->Update(0.0f);
    // A plain row has no button; a hinted one and each element of a hinted
    // array have "..." beside their edit.
    EXPECT_EQ(ButtonIn(view->GetItem(Row(a + "Extra"))->value.Get(), "..."), nullptr);
    Edit* model = static_cast<Edit*>(Editor(a + "Model"));
    ASSERT_STREQ(model->className.ToString().CStr(), "Edit");
    EXPECT_EQ(Shown(a + "Model"), "crate");
    ClickButton(ElementButton(a + "Model", "..."));
    // A hinted element has two layers: the outer wrapper holds "+" and "-", and the layout inside
    // it holds the edit and "...". Editor opens the outer one only, so the edit is fetched from
    // the layout here.
    Widget* elementRow = Editor(a + "Targets/[0]");
    ASSERT_STREQ(elementRow->className.ToString().CStr(), "HorzLayout");
    Edit* element = static_cast<Edit*>(elementRow->GetChild(0));
    ASSERT_STREQ(element->className.ToString().CStr(), "Edit");
    EXPECT_STREQ(element->text.CStr(), "door");
    ClickButton(ButtonIn(elementRow, "..."));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, model);
    EXPECT_EQ(asked[0].second, uint32_t(PropHintModel | PropHintSound));
    EXPECT_EQ(asked[1].first, element);
    // The hint is set on the array member, and its elements pass it on.
    EXPECT_EQ(asked[1].second, uint32_t(PropHintTarget));
    // A picker writes into the edit and commits it as if typed.
    model->SetText(S("barrel"));
    model->OnAccept(model);
    EXPECT_STREQ(arc->model.CStr(), "barrel");
    element->SetText(S("gate"));
    element->OnAccept(element);
    EXPECT_EQ(arc->targets[0], Name::FromCStr("gate"));
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{"begin ", "set arc barrel", "end", "begin ", "set arc gate", "end"}));
    view->OnAssetButton.Reset();
}

TEST_F(PropertyViewFixture, ColourRowsShowPackedColours)
{
    Lamp* lamp = New<Lamp>("lamp");
    lamp->color = Image::Color{10, 20, 30, 40};
    lamp->tint = Tint{0.5f, 2.0f, -1.0f, 1.0f};
    Show({lamp});
    const std::string l = std::string(kLamp) + "/";
    for (const char* row : {"Color", "Tint"}) {
        ASSERT_STREQ(Editor(l + row)->className.ToString().CStr(), "ColorPicker") << row;
        EXPECT_TRUE(view->GetItem(Row(l + row))->IsCollapsed()) << row;
        EXPECT_EQ(Children(l + row), (std::vector<std::string>{"R", "G", "B", "A"})) << row;
    }
    // Red is in the lowest byte and alpha in the highest: 40, 30, 20, 10 are 28, 1E, 14, 0A in
    // hex.
    EXPECT_EQ(static_cast<ColorPicker*>(Editor(l + "Color"))->GetColor(), 0x281E140Au);
    // Clamped to 0..1, times 255, halves away from zero: 128, 255, 0, 255.
    EXPECT_EQ(static_cast<ColorPicker*>(Editor(l + "Tint"))->GetColor(), 0xFF00FF80u);

    // Mixed colours show 0.
    Lamp* other = New<Lamp>("other");
    // Only alpha differs, and only by one, which is enough to make the colours count as mixed.
    other->color = Image::Color{10, 20, 30, 41};
    Show({lamp, other});
    EXPECT_EQ(static_cast<ColorPicker*>(Editor(l + "Color"))->GetColor(), 0u);
}

TEST_F(PropertyViewFixture, PickedColourGoesToTheMemberRowsPerChannel)
{
    Lamp* lamp = New<Lamp>("lamp");
    Lamp* other = New<Lamp>("other");
    RecordingOwner owner(view);
    Show({lamp, other});
    const std::string l = std::string(kLamp) + "/";
    owner.Take();
    // Taken after Show, so refreshes caused by building the rows aren't counted in the difference
    // below.
    const int32_t refreshes = owner.refreshes;
    ColorPicker* tint = static_cast<ColorPicker*>(Editor(l + "Tint"));
    tint->SetColor(0xFF000080u);
    tint->OnChange(tint);
    // The colour is split into its channels in the order r, g, b, a, and each goes to both objects
    // before the next. Red is 0x80, and 128 / 255 written with three decimals is 0.502. A single
    // begin and end pair makes it one edit.
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{"begin ", "set lamp 0.502", "set other 0.502", "set lamp 0.000",
                                                       "set other 0.000", "set lamp 0.000", "set other 0.000",
                                                       "set lamp 1.000", "set other 1.000", "end"}));
    EXPECT_EQ(owner.refreshes - refreshes, 4 + 1);  // one per channel, one by the owner
    // The member holds the value of the three-decimal text, not 128 / 255 exactly.
    EXPECT_FLOAT_EQ(lamp->tint.r, 0.502f);
    EXPECT_FLOAT_EQ(other->tint.a, 1.0f);
    // The rounding doesn't shift the colour: 0.502 times 255 is 128.01, which rounds back to 128.
    EXPECT_EQ(tint->GetColor(), 0xFF000080u);

    ColorPicker* color = static_cast<ColorPicker*>(Editor(l + "Color"));
    color->SetColor(0x04030201u);
    color->OnChange(color);
    // The members of Image::Color are bytes, so the channel values go out as whole numbers:
    // 0x04030201 gives 1, 2, 3, 4 from the lowest byte up.
    EXPECT_EQ(owner.Take(), (std::vector<std::string>{"begin ", "set lamp 1", "set other 1", "set lamp 2", "set other 2",
                                                       "set lamp 3", "set other 3", "set lamp 4", "set other 4", "end"}));
    EXPECT_EQ(lamp->color.b, 3);
    EXPECT_EQ(other->color.a, 4);
}

TEST_F(PropertyViewFixture, ColourDialogOkAfterRebuildWritesNothing)
{
    Lamp* lamp = New<Lamp>("lamp");
    lamp->color = Image::Color{1, 2, 3, 4};
    RecordingOwner owner(view);
    Show({lamp});
    ColorPicker* picker = static_cast<ColorPicker*>(Editor(std::string(kLamp) + "/Color"));
    RefPtr<ColorPickerDialog> dialog = picker->OpenDialog();
    ASSERT_TRUE(dialog);
    // The owner shows other objects while the dialog is open.
    Show({lamp});
    Drain();
    owner.Take();
    dialog->color = 0xFFFFFFFFu;
    dialog->OnOk(dialog.Get());
    EXPECT_TRUE(owner.Take().empty());
    // An accepted white would have made this 255.
    EXPECT_EQ(lamp->color.r, 1);
    dialog->CloseModal();
    Drain();
}

TEST_F(PropertyViewFixture, DrawsItsBackground)
{
    Restart();
    view->DrawBackground(cb.Get());
    // Without a background icon in the skin there is just the fill, one quad of four vertices.
    ASSERT_EQ(cb->usedVertices, 4);
    for (int32_t i = 0; i < 4; i++)
        EXPECT_EQ(StagedVertex(*cb, i).color, 0xFFF0F0F0u);
}

TEST_F(PropertyViewFixture, TilesTheBackgroundIconWhole)
{
    SkinFolder folder;
    folder.AddImage("tile.png", 64, 48, 1);
    folder.AddFile("Skin.txt", R"(
image tile { source "tile.png" }
icon propview_background { image tile }
atlas 256
)");
    ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
    // A position other than the origin proves that the tiles start at the view's corner and not at
    // that of the window.
    view->rect.x = 5;
    view->rect.y = 7;
    Restart();
    view->DrawBackground(cb.Get());
    // The fill, then 7 x 7 tiles (400 / 64 and 290 / 48 rounded up), row by row.
    ASSERT_EQ(cb->usedVertices, 4 * (1 + 49));
    EXPECT_EQ(StagedVertex(*cb, 0).color, 0xFFF0F0F0u);
    for (int32_t t = 0; t < 49; t++) {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (int32_t i = 0; i < 4; i++) {
            // The first four vertices belong to the fill, so tile t starts at 4 + 4 * t. Taking
            // the minimum and maximum keeps the check free of the corner order within a quad.
            const CommandVertex v = StagedVertex(*cb, 4 + 4 * t + i);
            x0 = std::min(x0, v.x);
            y0 = std::min(y0, v.y);
            x1 = std::max(x1, v.x);
            y1 = std::max(y1, v.y);
        }
        // Tile 8 is column 1 of row 1, so its corner is at 5 + 64 = 69 and 7 + 48 = 55.
        EXPECT_EQ(x0, float(5 + (t % 7) * 64)) << t;
        EXPECT_EQ(y0, float(7 + (t / 7) * 48)) << t;
        // Tiles on the right and bottom edges keep their full size too. The last column starts 384
        // into the view and reaches 448, past its width of 400, with the vertices neither cut nor
        // squeezed.
        EXPECT_EQ(x1 - x0, 64.0f) << t;
        EXPECT_EQ(y1 - y0, 48.0f) << t;
    }
}
