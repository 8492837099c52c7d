// The Geom module's start-up and shutdown, and the reflection names of the
// Geom value types.
//
// GeomInit and GeomShutdown are counted: the engine start-up, the Windows
// application layer and the command-line tools each call them, and only the
// first init and the last shutdown do work; a shutdown without a matching
// init does nothing. The first init starts Core, fills
// the Morton table and registers the Geom types in the global type scope;
// the last shutdown logs and balances that Core start-up. Registered types
// stay in the global scope after shutdown.
//
// RegisterTypes makes the 24 Geom value types plus Vec8 and Mat8 available
// to reflected structures and classes: after it runs, AddProperty accepts a
// member of any of these types (or a fixed array of them), so they can be
// shown in the property view and saved in packages. It runs on the main
// thread, like every registration.
#pragma once

#include "Core/Reflect/TypeInfo.h"
#include "Geom/Angle.h"
#include "Geom/Box.h"
#include "Geom/Mat8.h"
#include "Geom/Matrix.h"
#include "Geom/Plane.h"
#include "Geom/Quat.h"
#include "Geom/Ray.h"
#include "Geom/Vector.h"

REFLECT_TYPE_NAME(Geom::Angle, "Geom::Angle")
REFLECT_TYPE_NAME(Geom::Vec2, "Geom::Vec2")
REFLECT_TYPE_NAME(Geom::Vec3, "Geom::Vec3")
REFLECT_TYPE_NAME(Geom::Vec4, "Geom::Vec4")
REFLECT_TYPE_NAME(Geom::Box2, "Geom::Box2")
REFLECT_TYPE_NAME(Geom::Box3, "Geom::Box3")
REFLECT_TYPE_NAME(Geom::Quat, "Geom::Quat")
REFLECT_TYPE_NAME(Geom::Mat2, "Geom::Mat2")
REFLECT_TYPE_NAME(Geom::Mat3, "Geom::Mat3")
REFLECT_TYPE_NAME(Geom::Mat4, "Geom::Mat4")
REFLECT_TYPE_NAME(Geom::Plane2, "Geom::Plane2")
REFLECT_TYPE_NAME(Geom::Plane3, "Geom::Plane3")
REFLECT_TYPE_NAME(Geom::Ray2, "Geom::Ray2")
REFLECT_TYPE_NAME(Geom::Ray3, "Geom::Ray3")
REFLECT_TYPE_NAME(Geom::DVec2, "Geom::DVec2")
REFLECT_TYPE_NAME(Geom::DVec3, "Geom::DVec3")
REFLECT_TYPE_NAME(Geom::DVec4, "Geom::DVec4")
REFLECT_TYPE_NAME(Geom::DQuat, "Geom::DQuat")
REFLECT_TYPE_NAME(Geom::DMat2, "Geom::DMat2")
REFLECT_TYPE_NAME(Geom::DMat3, "Geom::DMat3")
REFLECT_TYPE_NAME(Geom::DMat4, "Geom::DMat4")
REFLECT_TYPE_NAME(Geom::DPlane2, "Geom::DPlane2")
REFLECT_TYPE_NAME(Geom::DPlane3, "Geom::DPlane3")
REFLECT_TYPE_NAME(Geom::IVec2, "Geom::IVec2")
REFLECT_TYPE_NAME(Geom::Vec8, "Geom::Vec8")
REFLECT_TYPE_NAME(Geom::Mat8, "Geom::Mat8")

// Counted start-up and shutdown of the module (see above).
void GeomInit();
void GeomShutdown();

namespace Geom {

// Registers the Geom types in the global type scope, in a fixed order (each
// type after the types its members use). False, with an error logged, when
// the global scope does not exist yet (the class registry is not created).
bool RegisterTypes();

} // namespace Geom
