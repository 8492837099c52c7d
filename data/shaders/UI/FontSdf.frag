// Distance-field text of the 2D canvas. The page alpha is the distance with
// 0.5 on the outline; five taps msOfs apart smooth the edge, and samples
// between sdfOfs and the outline draw the outline band.
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D tex;
uniform vec2 msOfs;
uniform float sdfOfs;
uniform vec4 outlineColor;
varying vec2 uvOut;
varying vec4 colOut;
vec4 tap(vec2 at)
{
    float d = texture2D(tex, at).a;
    if (d >= 0.5)
        return colOut;
    return vec4(outlineColor.rgb, outlineColor.a * (d > sdfOfs ? 1.0 : 0.0));
}
void main()
{
    vec4 sum = tap(uvOut) + tap(uvOut - msOfs) + tap(uvOut + vec2(msOfs.x, -msOfs.y))
             + tap(uvOut + vec2(-msOfs.x, msOfs.y)) + tap(uvOut + msOfs);
    gl_FragColor = sum * (1.0 / 5.0);
}
