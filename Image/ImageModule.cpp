#include "Image/ImageModule.h"

#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Reflect/TypeInfo.h"
#include "Image/Color.h"
#include "Image/ColorTypes.h"
#include "Image/Srgb.h"

#include <cstdint>

static int32_t s_imageInitCount = 0;

void ImageInit()
{
    if (AtomicIncrement(&s_imageInitCount) != 1)
        return;
    Core::Init(nullptr);
    Image::BuildColorTables();
    if (TypeScope* global = GetGlobalTypeScope())
        Image::RegisterColorTypes(global);
    Log::Printf("Image initialized");
}

void ImageShutdown()
{
    if (AtomicDecrement(&s_imageInitCount) != 0)
        return;
    Log::Printf("shutting down Image");
    Core::Shutdown();
}
