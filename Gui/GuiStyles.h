// The GUI's style records: per widget kind and state, the skin element name
// to look up, the font to fall back to and the flat colours drawn when the
// skin lacks the element. GuiContext::InitStyles fills the defaults; the
// widgets read them through GuiContext::styles. Colours are 0xAABBGGRR; a
// null font means the widget falls back to the default font itself.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

class Font;

// Indices of GuiContext's element-name table.
enum GuiElement : int32_t {
    kElementButton = 0,
    kElementButtonOver = 1,
    kElementButtonPushed = 2,
    kElementButtonDisabled = 3,
    kElementButtonEnter = 4,
    kElementButtonExit = 5,
    kElementButtonPush = 6,
    kElementButtonRelease = 7,
    kElementButtonClick = 8,
    kElementButtonClickDisabled = 9,
    kElementToolButton = 10,
    kElementToolButtonOver = 11,
    kElementToolButtonPushed = 12,
    kElementToolButtonDisabled = 13,
    kElementScrollBarSlider = 14,
    kElementScrollBarSliderOver = 15,
    kElementScrollBarBackground = 16,
    kElementEdit = 17,
    kElementEditDisabled = 18,
    kElementCheckBox = 19,
    kElementCheckBoxChecked = 20,
    kElementCheckBoxDisabled = 21,
    kElementCodeEdit = 22,
    kElementLabel = 23,
    kElementLabelDisabled = 24,
    kElementListBox = 25,
    kElementListBoxDisabled = 26,
    kElementListBoxItem = 27,
    kElementListBoxItemOdd = 28,
    kElementListBoxItemOver = 29,
    kElementListBoxItemSelected = 30,
    kElementListBoxItemDisabled = 31,
    kElementProgressBar = 32,
    kElementProgressBarProgress = 33,
    kElementTooltip = 34,
    kElementMenu = 35,
    kElementMenuItem = 36,
    kElementMenuItemDisabled = 37,
    kElementMenuItemOver = 38,
    kElementMenuBarItem = 39,
    kElementMenuBarItemOver = 40,
    kElementMenuBarItemOpen = 41,
    kElementCount = 42,
};

struct LabelStyle {
    String element;
    Font* font;
    uint32_t textColor;
};

// Also the tool button's record.
struct ButtonStyle {
    String element;
    Font* font;
    uint32_t textColor;
    uint32_t fillColor;
    uint32_t edgeColor;
    uint32_t edgeColor2;
};

struct EditStyle {
    String element;
    Font* font;
    uint32_t textColor;
    uint32_t fillColor;
    uint32_t borderColor;
    uint32_t selectedTextColor;
    uint32_t selectionColor;
};

struct CodeEditStyle {
    String element;
    Font* font;
    uint32_t colors[21];
    uint8_t flags[15];
};

struct ScrollBarStyle {
    String backgroundElement;
    String sliderElement;
    uint32_t sliderColor;
    uint32_t backgroundColor;
};

struct CheckBoxStyle {
    String element;
    Font* font;
    uint32_t color;
    uint32_t color2;
};

struct ListBoxStyle {
    String element;
    uint32_t fillColor;
    uint32_t altFillColor;
    uint32_t borderColor;
    uint32_t borderColor2;
};

struct ListItemStyle {
    String element;
    Font* font;
    uint32_t textColor;
    uint32_t fillColor;
};

struct ProgressBarStyle {
    String element;
    Font* font;
    uint32_t color;
    uint32_t color2;
};

struct TooltipStyle {
    String element;
    Font* font;
    uint32_t textColor;
    uint32_t fillColor;
    uint32_t borderColor;
};

struct MenuStyle {
    String element;
    Font* font;
    uint32_t fillColor;
    uint32_t borderColor;
};

// Also the menu bar item's record.
struct MenuItemStyle {
    String element;
    Font* font;
    uint32_t textColor;
    uint32_t fillColor;
    uint32_t color3;
};

struct GuiStyles {
    LabelStyle label[2];            // normal, disabled
    ButtonStyle button[4];          // normal, disabled, pushed, over
    ButtonStyle toolButton[4];      // normal, disabled, pushed, over
    EditStyle edit[2];              // normal, disabled
    CodeEditStyle codeEdit;
    ScrollBarStyle scrollBar[2];    // normal, over
    CheckBoxStyle checkBox[4];      // normal, disabled, checked, spare
    ListBoxStyle listBox[2];        // normal, disabled
    ListItemStyle listItem[5];      // item, odd item, hovered, selected, disabled
    ProgressBarStyle progressBar[2];  // background, progress
    TooltipStyle tooltip;
    MenuStyle menu;
    MenuItemStyle menuItem[3];      // normal, hovered, disabled
    MenuItemStyle menuBarItem[3];   // normal, hovered, open
};
