// The engine's input record: one per mouse, keyboard, pointer or gamepad
// event. Window layers and the gamepad fill a cleared record (only the fields
// of its type) and hand it to GameApplication::FilterEvent and HandleEvent;
// the GUI toolkit reads the same record. A plain value, passed by pointer.
#pragma once

#include <cstdint>

enum InputEventType : int32_t {
    kInputMouse = 1,
    kInputKeyboard = 2,
    kInputPointer = 3,
    kInputGamepad = 5,
};

enum InputMouseKind : int32_t {
    kMousePosition = 0,  // absolute client position in x, y
    kMouseMotion = 1,    // relative motion in x, y
    kMouseButton = 2,
    kMouseWheel = 3,       // wheelDelta
    kMouseWheelSteps = 4,  // wheelSteps
};

enum InputKeyKind : int32_t {
    kKeyPress = 0,  // press or release of `key`
    kKeyChar = 1,   // a character in `charCode`
};

enum InputPointerPhase : int32_t {
    kPointerPress = 0,
    kPointerRelease = 1,
    kPointerMove = 2,
};

struct InputEvent {
    int32_t type;
    uint64_t reserved;  // every producer sets 0
    int32_t mouseKind;
    double x, y;       // pixels
    float wheelDelta;  // notches
    int32_t wheelSteps;
    int32_t button;  // 1 left, 2 right, 3 middle
    bool buttonDown;
    int32_t keyKind;
    int32_t key;       // engine key code, 0 = none
    int32_t charCode;  // the character
    int32_t rawKey;    // platform key code, -1 when none
    bool keyDown;
    int32_t pointerPhase;
    int32_t pointerId;
    int32_t pointerX, pointerY;  // client pixels
    int32_t pad;                 // 0 to 3
    uint32_t buttons;            // gamepad buttons held
    uint32_t changedButtons;     // bits whose state changed
    float leftTrigger, rightTrigger;  // 0 to 1
    float leftStickX, leftStickY, rightStickX, rightStickY;
};

// A cleared record of the type, with no platform key code.
inline InputEvent MakeInputEvent(int32_t type)
{
    InputEvent event = {};
    event.type = type;
    event.rawKey = -1;
    return event;
}
