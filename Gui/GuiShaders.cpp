// The GUI shader texts.
#include "Gui/GuiShaders.h"

namespace GuiShaders {

// The 1.0 as fourth component lets proj's translation act on the position. No precision line is
// needed here, because the ES vertex language has a default precision for floats.
const char* const kColorVertex = "attribute vec3 pos;\nattribute vec4 color;\n\nuniform mat4 proj;\n\nvarying vec4 colOut;\n\n"
                                 "void main(void) {\n\tgl_Position = proj * vec4( pos, 1.0);\n\tcolOut = color;\n}\n";

// The ES fragment language has no default float precision, so the GL_ES block must stay ahead of
// the first varying. The name colOut must match the vertex text for the two to link.
const char* const kColorFragment = "#ifdef GL_ES\nprecision highp float;\n#endif\n\nvarying vec4 colOut;\n\n"
                                   "void main(void) {\n\tgl_FragColor = colOut;\n}\n";

const char* const kTexturedVertex =
    "attribute vec3 pos;\nattribute vec4 color;\nattribute vec2 uv;\n\nuniform mat4 proj;\n\nvarying vec4 colOut;\n"
    "varying vec2 uvOut;\n\nvoid main(void) {\n\tgl_Position = proj * vec4( pos, 1.0);\n\tuvOut = uv;\n"
    "\tcolOut = color;\n}\n";

const char* const kTexturedFragment =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n\nvarying vec4 colOut;\nvarying vec2 uvOut;\n"
    "uniform sampler2D tex;\n\nvoid main(void) {\n\tgl_FragColor = texture2D(tex, uvOut) * colOut;\n}\n";

// The test uses the product of texel and vertex alpha, not the texture alone: 0.8 times 0.6 gives
// 0.48, and the pixel is dropped.
const char* const kAlphaTestFragment =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n\nvarying vec4 colOut;\nvarying vec2 uvOut;\n"
    "uniform sampler2D tex;\n\nvoid main(void) {\n\tgl_FragColor = texture2D(tex, uvOut) * colOut;\n"
    "\tif (gl_FragColor.a < 0.5) discard;\n}\n";

// The vertex colour is applied before the plain average and alpha is kept: a product of (0.9, 0.3,
// 0.0) becomes 0.4 in all three channels.
const char* const kGreyscaleFragment =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n\nvarying vec4 colOut;\nvarying vec2 uvOut;\n"
    "uniform sampler2D tex;\n\nvoid main(void) {\n\tvec4 res = texture2D(tex, uvOut) * colOut;\n"
    "\tres.r = res.g = res.b = (res.r + res.g + res.b)*(1.0/3.0);\n\tgl_FragColor = res;\n}\n";

} // namespace GuiShaders
