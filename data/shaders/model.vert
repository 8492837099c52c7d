#version 120
// Model surfaces: a vertex in model space is turned by the instance's
// "model_quat", scaled by the w of "model_trans" and moved by its xyz, then
// goes through "proj". With SKINNED each vertex is first moved by its bones'
// skinning transforms ("skinQuat", "skinTrans": rotation, translation and
// uniform scale in w), weighted. Texture coordinates pass on as in
// "textured.vert", so "textured.frag" draws the surface. In drawing mode 3
// (a selected actor in the map views) the vertex colour is scaled by
// 1 + y - x of the shading pair "fadeout" (x, y), 1.5 for the selected
// actors' (0.5, 1.0), and tinted with the colour of selected actors; in
// every other mode it passes on as it is, so a program whose pair and mode
// were never set draws as before.
attribute vec3 pos;
attribute vec4 color;
attribute vec2 uv;
#ifdef SKINNED
attribute vec4 weights;
attribute vec4 bones;
// As many bones as a pose holds without spilling to the heap.
uniform vec4 skinQuat[80];
uniform vec4 skinTrans[80];
#endif
uniform vec4 model_trans;
uniform vec4 model_quat;
uniform mat4 proj;
uniform vec2 fadeout;
uniform int draw_mode;
varying vec2 texCoord;
varying vec4 vertexColor;

vec3 rotate(vec4 q, vec3 p)
{
    vec3 t = 2.0 * cross(q.xyz, p);
    return p + q.w * t + cross(q.xyz, t);
}

void main()
{
    vec3 p = pos;
#ifdef SKINNED
    p = vec3(0.0);
    for (int k = 0; k < 4; k++) {
        int b = int(bones[k] + 0.5);
        p += weights[k] * (skinTrans[b].xyz + skinTrans[b].w * rotate(skinQuat[b], pos));
    }
#endif
    vec3 world = model_trans.xyz + model_trans.w * rotate(model_quat, p);
    texCoord = uv;
    vertexColor = color;
    // 0xff80ff80 is the selected actors' icon and box colour.
    if (draw_mode == 3) {
        vec3 shade = (1.0 + fadeout.y - fadeout.x) * vec3(128.0 / 255.0, 1.0, 128.0 / 255.0);
        vertexColor.rgb = min(color.rgb * shade, vec3(1.0));
    }
    gl_Position = proj * vec4(world, 1.0);
}
