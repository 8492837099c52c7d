/*
 * Both functions share one counter, so only the outermost start and stop do any work; nested pairs
 * just count.
 */
#include "Image/ImageModule.h"

#include "Core/Base/ModuleCount.h"
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/Reflect/TypeInfo.h"
#include "Image/Color.h"
#include "Image/ColorTypes.h"
#include "Image/Srgb.h"

static ModuleCount s_starts;

void ImageInit()
{
    if (!s_starts.Enter())
        return;
    Core::Init(nullptr);
    Image::BuildColorTables();
    if (TypeScope* global = GetGlobalTypeScope())
        Image::RegisterColorTypes(global);
    Log::Printf("Image initialized");
}

void ImageShutdown()
{
    if (!s_starts.Leave())
        return;
    // Log is part of Core, so this message has to go out before Core::Shutdown.
    Log::Printf("shutting down Image");
    Core::Shutdown();
}
