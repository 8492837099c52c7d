/*
 * Holds the process-wide profiling level that each ProfileScope reads when constructed.
 */
#include "Core/Profile.h"

int g_profileLevel = 0;
