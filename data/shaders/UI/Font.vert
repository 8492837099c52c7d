// Text of the 2D canvas: glyph quads in canvas pixels, carried to the screen
// by "proj"; the vertex colour carries the text colour and its colour codes.
attribute vec3 pos;
attribute vec4 color;
attribute vec2 uv;
uniform mat4 proj;
uniform mat4 mv;
varying vec2 uvOut;
varying vec4 colOut;
void main()
{
    uvOut = uv;
    colOut = color;
    gl_Position = proj * mv * vec4(pos.xy, 0.0, 1.0);
}
