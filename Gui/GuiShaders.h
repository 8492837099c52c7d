// The shader texts of the GUI's four programs, in the ES 2.0 dialect;
// GuiContext::Init adapts them to the context's GLSL version before it
// builds them. Tests compile the same texts with an offline validator.
#pragma once

namespace GuiShaders {

// The colour program: vertex colour only.
extern const char* const kColorVertex;
extern const char* const kColorFragment;
// The textured, alpha-tested and greyscale programs share one vertex text.
extern const char* const kTexturedVertex;
extern const char* const kTexturedFragment;
extern const char* const kAlphaTestFragment;
extern const char* const kGreyscaleFragment;

} // namespace GuiShaders
