// Start and stop of the image module, reference-counted on one atomic
// counter: the first ImageInit starts Core (Core::Init without a log file),
// builds the colour tables (Srgb.h), registers the colour types with the
// reflection's global scope, and logs "Image initialized"; later calls only
// count. The last ImageShutdown logs "shutting down Image" and then balances
// that Core start-up with Core::Shutdown; the tables stay, and a later first
// ImageInit builds them again. An ImageShutdown without a matching ImageInit
// does nothing. The first ImageInit must finish before another thread uses the
// tables.
#pragma once

void ImageInit();
void ImageShutdown();
