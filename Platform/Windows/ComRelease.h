// ReleaseInterface: drops one COM reference and clears the pointer, so a
// pointer is never released twice. Used by the Windows audio code.
#pragma once

template<class Interface>
inline void ReleaseInterface(Interface*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}
