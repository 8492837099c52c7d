// Start and stop of the image module, reference-counted on one atomic
// counter: the first ImageInit builds the colour tables (Srgb.h), registers
// the colour types with the reflection's global scope when Core has made it,
// and logs "Image initialized"; later calls only count. The last ImageShutdown logs
// "shutting down Image"; the tables stay, and a later first ImageInit
// builds them again. The first ImageInit must finish before another thread
// uses the tables.
#pragma once

void ImageInit();
void ImageShutdown();
