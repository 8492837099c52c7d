// Crestle's pixel pre-filters: they rewrite the loaded image in place before
// it is compressed. The run applies them in a fixed order (fix zero alpha,
// normal map, inversion, zero blue, green/alpha packing, quad-bump baking),
// each only when its option is set. Pixels are 0xAARRGGBB words.
#pragma once

#include "Geom/Vector.h"
#include "Image/Bitmap.h"

// The four unit basis directions of quad-bump baking.
extern const Geom::Vec3 kQuadBumpBasis[4];

// Fully transparent pixels take the average colour of their valid
// neighbours, spreading outwards until every pixel is reached.
void FixZeroAlphaColors(Image::Bitmap& bitmap);
// Replaces a height image (the mean of red, green and blue) by a
// tangent-space normal map from its 3 x 3 Sobel gradients; a larger flatness
// gives flatter normals. Where the gradient and the flatness are both 0 the
// pixel becomes the straight-up normal (127, 127, 255).
void GenerateNormalMap(Image::Bitmap& bitmap, float flatness);
// Each selected channel byte c becomes 255 - c; alpha never changes.
void InvertChannels(Image::Bitmap& bitmap, bool red, bool green, bool blue);
void ZeroBlue(Image::Bitmap& bitmap);
// Alpha = old green, green = old red, red = blue = 0.
void PackNormalGreenAlpha(Image::Bitmap& bitmap);
// Replaces a normal map by its weights over kQuadBumpBasis (squared and
// normalised): bases 0-3 into red, green, blue and alpha.
void BakeQuadBump(Image::Bitmap& bitmap, bool halfRangeZ);
