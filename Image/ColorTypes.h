// The colour types as reflected structures: their reflection names and their
// registration. ImageInit registers both in the global type scope; after that
// a reflected structure or class may hold an Image::Color or
// Image::PackedColor member (or a fixed array of them), which the property
// view shows and packages save. Code that only handles pixels includes
// Image/Color.h alone and stays free of reflection.
//
// Registration runs on the main thread at start-up, like every registration.
#pragma once

#include "Core/Reflect/TypeInfo.h"
#include "Image/Color.h"

namespace Image {

// Registers "Image::Color" (plain) and "Image::PackedColor" as structure
// types of the given scope (the global one at module start).
void RegisterColorTypes(TypeScope* scope);

} // namespace Image

REFLECT_TYPE_NAME(Image::Color, "Image::Color")
REFLECT_TYPE_NAME(Image::PackedColor, "Image::PackedColor")
